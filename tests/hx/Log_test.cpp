/*
 * Tests the reporting functions and the HXLog sinks. Each sink is registered while it exists, and
 * every report first passes the global filter. The report is then built into one line, prefixed as
 * the global format says, and written to each sink in registration order. RecordingLog captures
 * those writes. LogTimeTest pins the zone, a manual clock and a fixed thread id so that prefixes
 * are exact. FileLogTest covers HXFileLog, which opens its file only when it first writes. Format
 * and filter are reset to the process defaults before each case.
 */
#include "library/hx/Log.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/hx/Blob.h"
#include "platform/time/clock.h"
#include "tests/support/test_root.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These tests set the log's format and filter themselves: each case starts
// with the process's own.
const bool kStartsWithTheDefaults = (ravelo_test::ResetBeforeEachTest([] {
                                       SetReportFormat(kFormatTime);
                                       SetReportFilter(kDefaultReportFilter);
                                     }),
                                     true);

// Keeps every write it gets, in order, in a list it may share with other
// sinks so the order across sinks shows.
class RecordingLog : public HXLog {
 public:
  // With a shared list, several sinks append to one vector, each entry prefixed by its sink name,
  // so the order across sinks shows. Otherwise the sink's own list gets the bare text.
  explicit RecordingLog(const char* name, std::vector<std::string>* shared = nullptr)
      : HXLog(name), mWrites(shared != nullptr ? shared : &mOwn) {}
  void Write(const char* text) override { mWrites->push_back(shared_prefix() + text); }
  const std::vector<std::string>& writes() const { return *mWrites; }

 private:
  std::string shared_prefix() const {
    return mWrites == &mOwn ? std::string() : GetName().c_str() + std::string(":");
  }
  std::vector<std::string> mOwn;
  std::vector<std::string>* mWrites;
};

// A fixed value, so the thread field always renders the same.
const void* FakeThreadId() {
  return reinterpret_cast<const void*>(0x1234);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// With no flag bits set, only the last field, the highest debug level written, limits what passes.
constexpr ReportFilter kPassAll = {0, 0, 0, 5};

// 2026-01-05 14:03:07 UTC, with the monotonic counter at ...250 ms.
class LogTimeTest : public ::testing::Test {
 protected:
  // TZ is set and tzset called so that local time renders as UTC. The monotonic counter at 1.250 s
  // supplies the stamp's 250 ms. The wall clock is moved 5 h 3 min 7.999 s past its default; its
  // .999 never shows, because the milliseconds come from the monotonic counter.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    clock_->Advance(250000);  // monotonic 1.250 s
    clock_->SetWallMicros(platform::ManualClock::kDefaultWallMicros +
                          (5LL * 3600 + 3 * 60 + 7) * 1000000 + 999000);
    SetLogThreadIdForTesting(&FakeThreadId);
  }
  // Restores the real thread-id source for later tests.
  void TearDown() override { SetLogThreadIdForTesting(nullptr); }

  platform::ScopedManualClock clock_;
};

TEST_F(LogTimeTest, PrefixFieldsFollowTheReportFormat) {
  char process[32];
  // The process field is 'P' and then 16 hex digits: eight zeros, then the pid in eight digits.
  snprintf(process, sizeof(process), "P%.8x%.8x", 0u, static_cast<unsigned>(getpid()));
  struct Case {
    uint32_t format;
    std::string line;
  };
  // Fields always appear in one order (time, process, thread, category, type), joined by single
  // spaces inside one pair of brackets; 31 turns on all five.
  const Case cases[] = {
      {0, "Starting network monitor.\n"},
      {kFormatTime, "[14:03:07:250] Starting network monitor.\n"},
      {kFormatProcess, "[" + std::string(process) + "] Starting network monitor.\n"},
      {kFormatThread, "[T0x1234] Starting network monitor.\n"},
      {kFormatCategory, "[C00001] Starting network monitor.\n"},
      {kFormatType, "[i] Starting network monitor.\n"},
      // The daemon's setting.
      {kFormatTime | kFormatThread | kFormatCategory | kFormatType,
       "[14:03:07:250 T0x1234 C00001 i] Starting network monitor.\n"},
      {31,
       "[14:03:07:250 " + std::string(process) + " T0x1234 C00001 i] Starting network monitor.\n"},
      {kFormatThread | kFormatType, "[T0x1234 i] Starting network monitor.\n"},
      // Bits without a field give an empty prefix.
      {0x100, "[] Starting network monitor.\n"},
  };
  for (const Case& c : cases) {
    RecordingLog log("capture");
    SetReportFormat(c.format);
    EXPECT_EQ(GetReportFormat(), c.format);
    // ReportInfo reports in the application category, labelled C00001.
    ReportInfo("Starting network monitor.");
    EXPECT_THAT(log.writes(), ElementsAre(c.line)) << "format " << c.format;
  }
}

TEST_F(LogTimeTest, MillisecondsComeFromTheMonotonicCounter) {
  RecordingLog log("capture");
  // The wall clock alone moves: the milliseconds stay.
  clock_->SetWallMicros(clock_->WallMicros() + 2000000);
  ReportInfo("a");
  // Both move by 1.005 s.
  clock_->Advance(1005000);
  ReportInfo("b");
  EXPECT_THAT(log.writes(), ElementsAre("[14:03:09:250] a\n", "[14:03:11:255] b\n"));
}

// The time stamp's text is kept for the second it names: it changes at once
// with TZ, at the very next second, and when the wall clock is set back.
TEST_F(LogTimeTest, TimeStampFollowsTheSecondAndTheZone) {
  RecordingLog log("capture");
  ReportInfo("a");
  ReportInfo("b");
  // POSIX "UTC-2" is two hours ahead of UTC, so 14 turns into 16 with no clock move; the zone is
  // checked again on each report.
  setenv("TZ", "UTC-2", 1);
  ReportInfo("c");
  clock_->SetWallMicros(clock_->WallMicros() + 1000);  // from 07.999 to 08.000
  ReportInfo("d");
  // Wall time goes back to 13:03:08 UTC, shown as 15:03:08 in UTC-2 and as 13:03:08 once TZ is UTC
  // again.
  clock_->SetWallMicros(clock_->WallMicros() - 3600LL * 1000000);
  ReportInfo("e");
  unsetenv("TZ");
  setenv("TZ", "UTC", 1);
  ReportInfo("f");
  EXPECT_THAT(log.writes(),
              ElementsAre("[14:03:07:250] a\n", "[14:03:07:250] b\n", "[16:03:07:250] c\n",
                          "[16:03:08:250] d\n", "[15:03:08:250] e\n", "[13:03:08:250] f\n"));
}

TEST(LogTest, DefaultFormatIsTimeOnly) {
  EXPECT_EQ(GetReportFormat(), kFormatTime);
}

// Errors and warnings in any category map to e and w, info maps to i, and debug and data reports
// both map to d.
TEST(LogTest, TypeLetters) {
  RecordingLog log("capture");
  SetReportFilter(kPassAll);
  SetReportFormat(kFormatType);
  ReportError("%s", "x");
  ReportWarning("%s", "x");
  ReportInfo("%s", "x");
  ReportDebug(0, "%s", "x");
  ReportCategoryError(7, "%s", "x");
  ReportCategoryDebug(7, 1, "%s", "x");
  ReportCategoryData(7, 1, HXBlob(), "%s", "x");
  EXPECT_THAT(log.writes(), ElementsAre("[e] x\n", "[w] x\n", "[i] x\n", "[d] x\n", "[e] x\n",
                                        "[d] x\n", "[d] x\n"));
}

// Numeric categories print as at least five uppercase hex digits, zero-padded (0x12 gives 00012,
// 0xABCDEF takes six). The two HX categories print names padded to five characters.
TEST(LogTest, CategoryLabels) {
  struct Case {
    uint32_t category;
    const char* line;
  };
  const Case cases[] = {
      {kCategoryApplication, "[C00001] m\n"},
      {0x12, "[C00012] m\n"},
      {kCategoryHX, "[CHX   ] m\n"},
      {kCategoryHXCom, "[CHXCom] m\n"},
      {0x30000, "[C30000] m\n"},
      {0xABCDEF, "[CABCDEF] m\n"},
      {0, "[C00000] m\n"},
  };
  SetReportFilter(kPassAll);
  SetReportFormat(kFormatCategory);
  for (const Case& c : cases) {
    RecordingLog log("capture");
    ReportCategoryError(c.category, "m");
    EXPECT_THAT(log.writes(), ElementsAre(c.line)) << std::hex << c.category;
  }
}

// Flag 1 requires the category to match and flag 2 requires the type to match. In the
// category-only case an error passes even with a debug limit of 0, while in the type-only case
// debug 3 passes and debug 4 does not.
TEST(LogTest, FilterDecidesWhatIsWritten) {
  struct Case {
    const char* name;
    ReportFilter filter;
    std::function<void()> report;
    bool written;
  };
  const ReportFilter kDefault = kDefaultReportFilter;
  const Case cases[] = {
      {"default: debug 0", kDefault, [] { ReportDebug(0, "m"); }, false},
      {"default: info", kDefault, [] { ReportInfo("m"); }, true},
      {"default: error", kDefault, [] { ReportError("m"); }, true},
      {"default: warning", kDefault, [] { ReportWarning("m"); }, true},
      {"default: HXCom error", kDefault, [] { ReportCategoryError(kCategoryHXCom, "m"); }, false},
      {"default: category 1 error", kDefault, [] { ReportCategoryError(1, "m"); }, true},
      {"default: category 3 error", kDefault, [] { ReportCategoryError(3, "m"); }, true},
      {"default: category debug", kDefault, [] { ReportCategoryDebug(1, 0, "m"); }, false},
      {"all: debug 5", kPassAll, [] { ReportDebug(5, "m"); }, true},
      {"all: debug 6", kPassAll, [] { ReportDebug(6, "m"); }, false},
      {"all: HXCom error", kPassAll, [] { ReportCategoryError(kCategoryHXCom, "m"); }, true},
      {"all: HXCom debug 5", kPassAll, [] { ReportCategoryDebug(kCategoryHXCom, 5, "m"); }, true},
      {"all: data 6", kPassAll, [] { ReportCategoryData(2, 6, HXBlob("\x01", 1), "m"); }, false},
      {"category only, passes",
       {1, kCategoryHXCom, 0, 0},
       [] { ReportCategoryError(kCategoryHXCom, "m"); },
       true},
      {"category only, fails", {1, kCategoryHXCom, 0, 0}, [] { ReportError("m"); }, false},
      {"type only, debug 3", {2, 0, kTypeDebug, 3}, [] { ReportDebug(3, "m"); }, true},
      {"type only, info", {2, 0, kTypeDebug, 3}, [] { ReportInfo("m"); }, false},
      {"type only, debug 4", {2, 0, kTypeDebug, 3}, [] { ReportDebug(4, "m"); }, false},
      // Bits other than 1 and 2 of the flags mean nothing.
      {"flags 4", {4, 0, 0, 0}, [] { ReportCategoryError(0x20000, "m"); }, true},
  };
  for (const Case& c : cases) {
    RecordingLog log("capture");
    SetReportFilter(c.filter);
    c.report();
    EXPECT_EQ(log.writes().size(), c.written ? 1u : 0u) << c.name;
  }
}

// IsReportFiltered returns true when the report is dropped. Category 0x11 shares a bit with the
// mask 0x10 and passes; 0x01 shares none. Error fails the type mask where warning passes, and
// level 2 exceeds the limit of 1.
TEST(LogTest, IsReportFilteredOrder) {
  SetReportFilter({3, 0x10, 0x2, 1});
  EXPECT_FALSE(IsReportFiltered(0x11, kTypeWarning, 1));
  EXPECT_TRUE(IsReportFiltered(0x01, kTypeWarning, 1));
  EXPECT_TRUE(IsReportFiltered(0x10, kTypeError, 1));
  EXPECT_TRUE(IsReportFiltered(0x10, kTypeWarning, 2));
}

TEST(LogTest, DroppedReportExpandsNothing) {
  // A %s of an invalid pointer would crash if the text were expanded.
  RecordingLog log("capture");
  const char* poison = reinterpret_cast<const char*>(8);
  // The default filter drops both of these reports, so the pointer is never read.
  ReportDebug(3, "%s", poison);
  ReportCategoryError(kCategoryHXCom, "%s", poison);
  EXPECT_THAT(log.writes(), IsEmpty());
}

// One line feed is added when the text has none and none when it already ends in one; empty text
// still yields "\n".
TEST(LogTest, LineEndsWithExactlyOneLineFeed) {
  struct Case {
    uint32_t format;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {0, "", "\n"},   {0, "abc", "abc\n"},         {0, "abc\n", "abc\n"},
      {0, "\n", "\n"}, {kFormatType, "", "[i] \n"}, {kFormatType, "abc\n", "[i] abc\n"},
  };
  for (const Case& c : cases) {
    RecordingLog log("capture");
    SetReportFormat(c.format);
    ReportInfo("%s", c.text);
    EXPECT_THAT(log.writes(), ElementsAre(c.line)) << c.format << " '" << c.text << "'";
  }
}

// The 253-byte cap covers prefix plus text, without the line feed. With "[i] " taking 4 bytes, 249
// x's remain; 252 y's plus their own newline fit whole, while 254 z's lose one.
TEST(LogTest, LongTextIsCutAt253Bytes) {
  struct Case {
    uint32_t format;
    std::string text;
    std::string line;
  };
  const std::string x400(400, 'x');
  const Case cases[] = {
      {0, x400, std::string(253, 'x') + "\n"},
      {kFormatType, x400, "[i] " + std::string(249, 'x') + "\n"},
      {0, std::string(253, 'y'), std::string(253, 'y') + "\n"},
      {0, std::string(252, 'y') + "\n", std::string(252, 'y') + "\n"},
      {0, std::string(254, 'z'), std::string(253, 'z') + "\n"},
  };
  for (const Case& c : cases) {
    RecordingLog log("capture");
    SetReportFormat(c.format);
    ReportInfo("%s", c.text.c_str());
    ASSERT_EQ(log.writes().size(), 1u);
    EXPECT_EQ(log.writes()[0], c.line);
    EXPECT_EQ(log.writes()[0].size(), c.line.size());
  }
}

// Each sink gets the line and then, in a separate Write, the bytes as uppercase hex with no
// newline, before the next sink gets anything. An empty blob adds no second write.
TEST(LogTest, DataIsWrittenAsHexAfterTheLine) {
  std::vector<std::string> writes;
  RecordingLog first("A", &writes);
  RecordingLog second("B", &writes);
  SetReportFilter(kPassAll);
  SetReportFormat(0);
  const uint8_t bytes[] = {0x01, 0xFE};
  ReportCategoryData(kCategoryHXCom, 2, HXBlob(bytes, 2), "packet %d", 9);
  ReportCategoryData(kCategoryHXCom, 2, HXBlob(), "empty");
  EXPECT_THAT(writes, ElementsAre("A:packet 9\n", "A:01FE", "B:packet 9\n", "B:01FE", "A:empty\n",
                                  "B:empty\n"));
}

// "before any sink" is not kept for sinks made later. B leaves the list when its scope ends, so
// "three" reaches only A.
TEST(LogTest, SinksGetLinesInRegistrationOrderUntilDestroyed) {
  std::vector<std::string> writes;
  ReportInfo("before any sink");  // no effect, no crash
  RecordingLog first("A", &writes);
  SetReportFormat(0);
  {
    RecordingLog second("B", &writes);
    ReportInfo("one");
    ReportError("two");
  }
  ReportInfo("three");
  EXPECT_THAT(writes, ElementsAre("A:one\n", "B:one\n", "A:two\n", "B:two\n", "A:three\n"));
}

TEST(LogTest, NoSinkNoEffect) {
  ReportInfo("lost");
  ReportCategoryData(1, 0, HXBlob("\x01", 1), "lost");
  RecordingLog log("capture");
  EXPECT_THAT(log.writes(), IsEmpty());
}

// Writes a line one character at a time with yields in between, so that two
// threads inside Write at once would mix their characters.
class SlowLog : public HXLog {
 public:
  SlowLog() : HXLog("slow") {}
  // Takes no lock itself, so whole lines depend on the reporting code calling Write from one
  // thread at a time.
  void Write(const char* text) override {
    for (const char* p = text; *p != '\0'; ++p) {
      mText += *p;
      // Yields on the first character and on every eighth after it.
      if ((p - text) % 8 == 0) {
        sched_yield();
      }
    }
  }
  std::string mText;
};

// Each data report's hex write comes right after its line, so getline finds "AB" at the start of
// the next line read.
TEST(LogTest, EightThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  SlowLog log;
  SetReportFilter(kPassAll);
  SetReportFormat(kFormatThread | kFormatType);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 3 == 0) {
          ReportCategoryData(1, 0, HXBlob("\xAB", 1), "thread %d line %d", t, i);
        } else {
          ReportInfo("thread %d line %d", t, i);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::istringstream in(log.mText);
  std::string line;
  int next[kThreads] = {};
  int count = 0;
  while (std::getline(in, line)) {
    // "[T0x... i] thread t line i", and "AB" before the next line for data.
    size_t close = line.find("] thread ");
    ASSERT_NE(close, std::string::npos) << line;
    std::string prefix = line.substr(0, close);
    // Strips a hex write that getline joined onto the front of this line.
    if (prefix.compare(0, 2, "AB") == 0) {
      prefix = prefix.substr(2);
    }
    ASSERT_EQ(prefix.compare(0, 3, "[T0"), 0) << line;
    int t = -1;
    int i = -1;
    ASSERT_EQ(sscanf(line.c_str() + close, "] thread %d line %d", &t, &i), 2) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // next[t] holds each thread's expected line number, so a dropped or reordered line within a
    // thread fails here.
    EXPECT_EQ(i, next[t]) << line;
    next[t] = i + 1;
    ++count;
  }
  // 8 threads times 150 lines gives 1200 lines in all.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogTest, EscapeForLog) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // Control characters become C escapes, or \x with two uppercase hex digits. A backslash is
  // doubled, bytes above 0x7F stay as they are, and null gives "(null)".
  const Case cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two\\nlines"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"bell\a esc\x1b del\x7f", "bell\\x07 esc\\x1B del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xe9", "caf\xe9"},
      {"", ""},
      {nullptr, "(null)"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(EscapeForLog(c.text).c_str(), c.escaped);
  }
}

TEST(LogDeathTest, NullSinkNameStops) {
  EXPECT_DEATH({ RecordingLog log(nullptr); }, "LogName != nullptr");
}

// Packs the arguments into the va_list that ReportEx takes.
void CallReportEx(uint32_t type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportEx(1, type, format, args, nullptr, 0);
  va_end(args);
}

TEST(LogDeathTest, ReportExRefusesAnUnknownType) {
  // Types 3 and 0 both abort, and the message names the type check.
  EXPECT_DEATH(CallReportEx(3, "x"), "Type == kTypeError");
  EXPECT_DEATH(CallReportEx(0, "x"), "Type == kTypeError");
}

TEST(LogTest, ReportExIgnoresTheFilter) {
  RecordingLog log("capture");
  SetReportFormat(0);
  // A debug report is written even though filters elsewhere would drop it.
  CallReportEx(kTypeDebug, "n=%d", 17);
  EXPECT_THAT(log.writes(), ElementsAre("n=17\n"));
}

// The administrator's reports: standard error always (no file log may be
// on), with the journal's priority when standard error is the journal; the
// sinks as the matching type, through the filter.
TEST(LogTest, ReportToJournalWritesStandardErrorAndTheSinks) {
  using platform::LogPriority;
  struct Case {
    LogPriority priority;
    const char* sink_line;     // with the default filter
    const char* journal_line;  // when standard error is the journal
  } kCases[] = {
      {LogPriority::kError, "[e] n=1\n", "<3>n=1\n"},
      {LogPriority::kWarning, "[w] n=1\n", "<4>n=1\n"},
      {LogPriority::kNotice, "[i] n=1\n", "<5>n=1\n"},
      {LogPriority::kInfo, "[i] n=1\n", "<6>n=1\n"},
      // Debug reports are filtered out by default, but still reach
      // standard error, where the journal files them at debug.
      {LogPriority::kDebug, nullptr, "<7>n=1\n"},
  };
  // The value is copied into a string because a later setenv may invalidate the pointer getenv
  // returned.
  const char* const saved = getenv("JOURNAL_STREAM");
  const std::string restore = saved != nullptr ? saved : "";
  SetReportFormat(kFormatType);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.journal_line);
    for (bool journal : {false, true}) {
      RecordingLog log("capture");
      testing::internal::CaptureStderr();
      struct stat info;
      ASSERT_EQ(fstat(STDERR_FILENO, &info), 0);
      if (journal) {
        // Setting JOURNAL_STREAM to the device and inode of the current standard error marks it as
        // the journal. The line then gets a <n> priority prefix, from 3 for error to 7 for debug.
        setenv("JOURNAL_STREAM",
               (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)).c_str(), 1);
      } else {
        unsetenv("JOURNAL_STREAM");
      }
      ReportToJournal(c.priority, "n=%d", 1);
      // Standard error gets the bare text, with no format prefix; notice and info both reach the
      // sinks as i.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), journal ? c.journal_line : "n=1\n");
      if (c.sink_line != nullptr) {
        EXPECT_THAT(log.writes(), ElementsAre(c.sink_line));
      } else {
        EXPECT_THAT(log.writes(), IsEmpty());
      }
    }
  }
  if (saved != nullptr) {
    setenv("JOURNAL_STREAM", restore.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
  // A filter that drops everything still leaves the line on standard error.
  RecordingLog log("capture");
  // Flags 3 with empty category and type masks drop every report from the sinks.
  SetReportFilter({3, 0, 0, 0});
  testing::internal::CaptureStderr();
  ReportToJournal(LogPriority::kError, "%s", "kept");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kept\n");
  EXPECT_THAT(log.writes(), IsEmpty());
}

// --- The file sink ---

class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears group and other write bits, so the checked 0640 comes from the sink's own creation
    // mode.
    umask(022);
    dir_ = ravelo_test::MakeScratchDir();
    path_ = dir_ + "/Ravelo.log";
    // Format 0 makes file contents equal the bare text.
    SetReportFormat(0);
  }
  std::string dir_;
  std::string path_;
};

TEST_F(FileLogTest, AppendsOrTruncatesOnFirstOpen) {
  struct Case {
    bool truncate;
    std::string expected;
  };
  // Without truncate the file keeps "old"; with it, the file is emptied on first open.
  const Case cases[] = {{false, "old\none\ntwo\n"}, {true, "one\ntwo\n"}};
  for (const Case& c : cases) {
    { std::ofstream(path_, std::ios::trunc) << "old\n"; }
    HXFileLog log(path_.c_str(), c.truncate);
    EXPECT_EQ(log.GetName(), path_.c_str());
    ReportInfo("one");
    ReportInfo("two");
    EXPECT_EQ(ReadFile(path_), c.expected) << c.truncate;
  }
}

TEST_F(FileLogTest, CreatesTheFileOnFirstWriteWithMode0640) {
  HXFileLog log(path_.c_str(), false);
  struct stat info;
  EXPECT_NE(stat(path_.c_str(), &info), 0);  // not opened before a write
  ReportInfo("first");
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFile(path_), "first\n");
}

// The sink keeps writing through its open file, so lines written after the rename land in the
// moved file and nothing reappears at the old path.
TEST_F(FileLogTest, KeepsWritingToAMovedFile) {
  HXFileLog log(path_.c_str(), false);
  ReportInfo("one");
  std::string moved = dir_ + "/Ravelo.log.1";
  ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
  ReportInfo("two");
  EXPECT_EQ(ReadFile(moved), "one\ntwo\n");
  struct stat info;
  EXPECT_NE(stat(path_.c_str(), &info), 0);
}

// The first write fails because the directory is missing, and the line is lost. The next write
// tries to open again and, after mkdir, creates the file.
TEST_F(FileLogTest, UnopenableFileLosesTheLineAndRetries) {
  std::string path = dir_ + "/Logs/Ravelo.log";
  HXFileLog log(path.c_str(), false);
  ReportInfo("lost");
  ASSERT_EQ(mkdir((dir_ + "/Logs").c_str(), 0755), 0);
  ReportInfo("kept");
  EXPECT_EQ(ReadFile(path), "kept\n");
}

// The open refuses a symbolic link at the path, so the target keeps its text even with truncate
// set.
TEST_F(FileLogTest, NeverFollowsASymbolicLink) {
  std::string target = dir_ + "/target";
  { std::ofstream(target) << "precious\n"; }
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  HXFileLog log(path_.c_str(), true);
  ReportError("overwrite?");
  EXPECT_EQ(ReadFile(target), "precious\n");
}

// keep gets both lines, while the destroyed sink's file holds only the line written before it
// went.
TEST_F(FileLogTest, DestroyedSinkIsUnregisteredAndClosesItsFile) {
  std::string other = dir_ + "/other.log";
  HXFileLog keep(other.c_str(), false);
  {
    HXFileLog log(path_.c_str(), false);
    ReportInfo("one");
  }
  ReportInfo("two");
  EXPECT_EQ(ReadFile(path_), "one\n");
  EXPECT_EQ(ReadFile(other), "one\ntwo\n");
}

// Each line ends with 100 copies of its own thread's letter, so a line mixed from two threads
// fails the tail check. 8 threads times 100 lines gives 800.
TEST_F(FileLogTest, ThreadsWriteWholeLines) {
  HXFileLog log(path_.c_str(), true);
  SetReportFilter(kPassAll);
  SetReportFormat(kFormatThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {
        ReportDebug(1, "thread %d line %03d %s", t, i, std::string(100, 'a' + t).c_str());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::istringstream in(ReadFile(path_));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int t = -1;
    int i = -1;
    size_t close = line.find("] ");
    ASSERT_NE(close, std::string::npos);
    ASSERT_EQ(sscanf(line.c_str() + close, "] thread %d line %d", &t, &i), 2) << line;
    EXPECT_EQ(line.substr(line.size() - 100), std::string(100, 'a' + t));
    ++count;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
