/*
 * Tests how standard error lines are framed for the systemd journal. IsJournalStream compares
 * JOURNAL_STREAM with the device and inode held in StandardErrorFacts. The cases expect a match
 * only for an identified, non-terminal stream whose text is exactly the decimal device, a colon
 * and the decimal inode. StandardErrorLine adds a <level> prefix only when told it writes to the
 * journal, escapes control characters so one call stays one line, and ends with a line feed.
 * WriteStandardErrorLine gathers these facts for the real standard error and writes the result.
 */
#include "platform/base/journal_stream.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::LogPriority;
using platform::StandardErrorFacts;

constexpr dev_t kDevice = 2049;
constexpr ino_t kInode = 123456789;

// Builds facts for an open, identified standard error with the fixed device and inode, so cases
// differ only in whether it is a terminal and in what JOURNAL_STREAM holds.
StandardErrorFacts Facts(bool terminal, std::optional<std::string> journal_stream) {
  StandardErrorFacts facts;
  facts.is_terminal = terminal;
  facts.journal_stream = std::move(journal_stream);
  facts.identified = true;
  facts.device = kDevice;
  facts.inode = kInode;
  return facts;
}

// Which standard error gets the priority prefix.
TEST(JournalStreamTest, OnlyTheJournalsOwnStreamGetsThePrefix) {
  // The only text in these cases that names the facts: device before inode.
  const std::string match = std::to_string(kDevice) + ":" + std::to_string(kInode);
  struct Case {
    const char* name;
    bool terminal;
    std::optional<std::string> journal_stream;
    bool journal;
  } kCases[] = {
      {"pipe, matching", false, match, true},
      {"terminal, matching", true, match, false},
      {"pipe, absent", false, std::nullopt, false},
      {"terminal, absent", true, std::nullopt, false},
      {"pipe, other inode", false, std::to_string(kDevice) + ":" + std::to_string(kInode + 1),
       false},
      {"pipe, other device", false, std::to_string(kDevice + 1) + ":" + std::to_string(kInode),
       false},
      {"pipe, swapped", false, std::to_string(kInode) + ":" + std::to_string(kDevice), false},
      {"pipe, empty", false, "", false},
      {"pipe, no colon", false, std::to_string(kDevice) + std::to_string(kInode), false},
      {"pipe, trailing text", false, match + "x", false},
      {"pipe, trailing colon", false, match + ":", false},
      {"pipe, leading blank", false, " " + match, false},
      {"pipe, signed", false, "+" + match, false},
      {"pipe, device missing", false, ":" + std::to_string(kInode), false},
      {"pipe, inode missing", false, std::to_string(kDevice) + ":", false},
      {"pipe, inode too large", false, std::to_string(kDevice) + ":123456789123456789123456789",
       false},
  };
  // Each near miss must be rejected, from a swapped order to a sign, a blank or an extra colon;
  // the oversized inode must fail as out of range rather than be accepted.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IsJournalStream(Facts(c.terminal, c.journal_stream)), c.journal);
  }
  // A closed standard error is nobody's stream, whatever its zero identity.
  StandardErrorFacts closed = Facts(false, "0:0");
  // identified false marks a stream without an identity. Its zero device and inode do equal "0:0",
  // and the answer must still be false.
  closed.identified = false;
  closed.device = 0;
  closed.inode = 0;
  EXPECT_FALSE(platform::IsJournalStream(closed));
}

// Each level's line on the journal and off it.
TEST(JournalStreamTest, EachPriorityHasItsPrefixOnTheJournalOnly) {
  struct Case {
    LogPriority priority;
    const char* journal_line;
  } kCases[] = {
      {LogPriority::kError, "<3>Went wrong\n"},  {LogPriority::kWarning, "<4>Went wrong\n"},
      {LogPriority::kNotice, "<5>Went wrong\n"}, {LogPriority::kInfo, "<6>Went wrong\n"},
      {LogPriority::kDebug, "<7>Went wrong\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.journal_line);
    // The prefix is the priority's syslog level in angle brackets, 3 for error through 7 for
    // debug; off the journal the text is written bare.
    EXPECT_EQ(platform::StandardErrorLine(c.priority, "Went wrong", true), c.journal_line);
    EXPECT_EQ(platform::StandardErrorLine(c.priority, "Went wrong", false), "Went wrong\n");
  }
}

// A text that would end its line early, and so start a line the journal
// reads with a priority of its choosing, stays one line.
TEST(JournalStreamTest, ALineFeedInTheTextCannotStartAnotherLine) {
  // The line feed becomes a backslash followed by n, so the journal cannot read "<3>forged" as a
  // new line at error priority.
  EXPECT_EQ(platform::StandardErrorLine(LogPriority::kDebug, "name\n<3>forged", true),
            "<7>name\\n<3>forged\n");
  EXPECT_EQ(platform::StandardErrorLine(LogPriority::kInfo, "a\rb", false), "a\\rb\n");
  // Without control characters the text is kept byte for byte, backslashes
  // and UTF-8 included.
  EXPECT_EQ(platform::StandardErrorLine(LogPriority::kInfo, "C:\\x \xC3\xA9", false),
            "C:\\x \xC3\xA9\n");
}

// The whole path on this process's own standard error: captured into a file,
// whose identity JOURNAL_STREAM then names, or not.
TEST(JournalStreamTest, WritesThePrefixOnlyWhenJournalStreamNamesStandardError) {
  // The pointer from getenv may not survive the setenv calls below, so its value is copied into
  // restore first.
  const char* const saved = getenv("JOURNAL_STREAM");
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;

  // Capturing redirects standard error into a file, so the identity must be read after this call
  // for JOURNAL_STREAM to name the captured stream.
  testing::internal::CaptureStderr();
  struct stat info;
  ASSERT_EQ(fstat(STDERR_FILENO, &info), 0);
  const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  setenv("JOURNAL_STREAM", identity.c_str(), 1);
  platform::WriteStandardErrorLine(LogPriority::kDebug, "trace");
  // Appending a digit changes the inode, so this line must come out without a prefix.
  setenv("JOURNAL_STREAM", (identity + "0").c_str(), 1);
  platform::WriteStandardErrorLine(LogPriority::kError, "other stream");
  unsetenv("JOURNAL_STREAM");
  platform::WriteStandardErrorLine(LogPriority::kInfo, "no journal");
  const std::string written = testing::internal::GetCapturedStderr();

  // Puts back the caller's value, or leaves the variable unset if there was none.
  if (restore)
    setenv("JOURNAL_STREAM", restore->c_str(), 1);
  EXPECT_EQ(written, "<7>trace\nother stream\nno journal\n");
}

}  // namespace
