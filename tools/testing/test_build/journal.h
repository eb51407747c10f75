// The test build's journal: one line for every action the daemon took on the
// computer and every notice it put up, in a file under the root, so that an
// integration test (or a person watching the main job) reads what a real
// computer would have gone through.
//
// A line is "<local date and time of the installed clock> @<real time> <kind>
// <what>", the real time being the computer's clock in seconds since 1970
// with microseconds, so that how long the daemon took between two lines can
// be read in real time beside the virtual one. For example
// "2026-01-05 10:00:00 @1767603600.250113 system Halt()" or
// "2026-01-05 10:00:00 @1767603600.250113 notice Display(Halvex Ravelo, Time
// is low., OK, timed)".
// <what> is written as platform::PrintableForLog gives it (line feed,
// carriage return and tab as "\n", "\r" and "\t", a backslash doubled,
// other control characters as "\xHH"), so a line is always one line. Each
// line is one append (O_APPEND, never through a symbolic link), so lines
// from several threads never mix.
//
// Thread-safe. Owned by the test build's set-up for the life of the process.

#ifndef RAVELO_TOOLS_TESTING_TEST_BUILD_JOURNAL_H_
#define RAVELO_TOOLS_TESTING_TEST_BUILD_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace test_build {

// The journal's place, under the root.
inline constexpr char kJournalPath[] = "/var/log/com.halvex.ravelo.daemon.journal";

// |wall_micros| as local "YYYY-MM-DD HH:MM:SS", as the journal's lines
// begin.
std::string LocalTimeText(int64_t wall_micros);
// |wall_micros| as "@SECONDS.MICROS", the real stamp of a journal line.
std::string RealStampText(int64_t wall_micros);

class Journal {
 public:
  // Opens (creates, mode 0600) the file at |real_path|, an already resolved
  // path, making its folder when missing. A journal that cannot be opened
  // says so on stderr once and writes nowhere.
  explicit Journal(const std::string& real_path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  bool is_open() const { return fd_ >= 0; }

  void Write(std::string_view kind, std::string_view what);

 private:
  int fd_ = -1;
};

}  // namespace test_build

#endif  // RAVELO_TOOLS_TESTING_TEST_BUILD_JOURNAL_H_
