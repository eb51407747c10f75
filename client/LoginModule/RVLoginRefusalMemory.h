// The login screen's last refusal, kept between conversations.
//
// Display managers start a new PAM conversation the moment one fails, and
// the greeters show the newest message: the welcome text of the new
// conversation would replace the refusal before the patron could read it.
// So the road remembers the refusal it showed, and a conversation that
// starts within a short time of it shows the refusal again in the
// welcome's place, until the patron answers a question (begins again).
// Only to whom it concerns: the refusal keeps the name its log-on went by,
// and a conversation that already knows another name starts clean (the
// road decides; RVLoginRoad.h). A "not answering" refusal says so, since it
// is stale the moment the daemon answers again.
//
// Each conversation may run in a process of its own (LightDM and GDM start
// a worker for each), so the memory is a small file in the daemon's
// run-time folder, root's alone: RVLoginRefusalFile. The time is the boot
// clock's, which every process shares and nobody can set.
//
// Owned by its caller; one thread at a time.

#ifndef RAVELO_CLIENT_LOGINMODULE_RVLOGINREFUSALMEMORY_H_
#define RAVELO_CLIENT_LOGINMODULE_RVLOGINREFUSALMEMORY_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// One refusal as it was shown.
struct RVLoginRefusal {
  // The text shown.
  std::string text;
  // The name the display manager knew the refused log-on by (the logon id
  // as typed, or the account once the daemon named it); empty when none.
  std::string name;
  // The daemon did not answer (rather than: it said no).
  bool unanswered = false;

  bool operator==(const RVLoginRefusal&) const = default;
};

class RVLoginRefusalMemory {
 public:
  virtual ~RVLoginRefusalMemory() = default;
  virtual void Remember(const RVLoginRefusal& refusal) = 0;
  // The refusal remembered within the last |within_ms|, if any.
  virtual std::optional<RVLoginRefusal> Recent(int64_t within_ms) = 0;
  virtual void Forget() = 0;
};

class RVLoginRefusalFile final : public RVLoginRefusalMemory {
 public:
  // The boot clock in milliseconds.
  using Clock = std::function<int64_t()>;

  // |path| is the file; its folder must exist (it is the daemon's). Without
  // |clock|, CLOCK_BOOTTIME.
  explicit RVLoginRefusalFile(std::string path, Clock clock = {});

  void Remember(const RVLoginRefusal& refusal) override;
  std::optional<RVLoginRefusal> Recent(int64_t within_ms) override;
  void Forget() override;

  // The longest text kept, in bytes; a longer one is cut.
  static constexpr size_t kMaxBytes = 2048;
  // The longest name kept; a refusal for a longer one keeps no name, so
  // it concerns nobody who is named.
  static constexpr size_t kMaxNameBytes = 256;

 private:
  int64_t Now() const;

  const std::string path_;
  const Clock clock_;
};

#endif  // RAVELO_CLIENT_LOGINMODULE_RVLOGINREFUSALMEMORY_H_
