// The UserNotices of tests: records every call, in order, with its arguments,
// shows nothing, and returns at once.
//
// Persistent notices get the references 1, 2, 3, ... in the order they are
// asked for, unless the test has made them fail (SetPersistentFails), as they
// do when a notice cannot be queued.
//
// Thread-safe: the code under test may call it from any thread while the test
// scripts and reads it.

#ifndef RAVELO_PLATFORM_TESTING_RECORDING_USER_NOTICES_H_
#define RAVELO_PLATFORM_TESTING_RECORDING_USER_NOTICES_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/notices/user_notices.h"

namespace platform {

class RecordingUserNotices : public UserNotices {
 public:
  // One call. Cancel records only |ref|; DisplayPersistent records the
  // reference it returned, or 0 when it returned none; Display records 0.
  struct Call {
    std::string name;
    UserNotice notice;
    uint64_t ref = 0;

    // "Display(Halvex Ravelo, Time is low., OK, timed)",
    // "DisplayPersistent(Halvex Ravelo, Resume?, Resume, untimed) -> 2",
    // "Cancel(2)".
    std::string ToString() const;
    bool operator==(const Call&) const = default;
  };

  void Display(const UserNotice& notice) override;
  std::optional<NoticeRef> DisplayPersistent(const UserNotice& notice) override;
  void Cancel(NoticeRef ref) override;

  std::vector<Call> calls() const;
  // The calls as ToString gives them.
  std::vector<std::string> CallStrings() const;
  void ClearCalls();

  // From now on DisplayPersistent returns nullopt (|fails|) or references.
  void SetPersistentFails(bool fails);

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  uint64_t last_ref_ = 0;
  bool persistent_fails_ = false;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TESTING_RECORDING_USER_NOTICES_H_
