/*
 * Exercises the hx helpers: trace scopes that log their entry and exit, texts loaded by id through
 * a replaceable loader and formatted printf-style, shell commands whose output is captured, and
 * host facts read through a fake host-info source. Each log-checking case holds a captured log
 * that collects the report lines written while it lives. A format whose conversions do not fit its
 * arguments comes back unformatted, with the arguments appended in parentheses, and its warning is
 * written once per text or id.
 */
#include "library/hx/Misc.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/hx/Log.h"
#include "platform/host/host_info.h"
#include "platform/testing/fake_host_info.h"
#include "tests/support/captured_log.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using RecordingLog = ravelo_test::CapturedLog;

// Serves texts from a map; an id with no entry yields an empty CString, which LatestLoaderServes
// relies on for id 2.
class MapStringLoader : public HXStringLoader {
 public:
  explicit MapStringLoader(std::map<uint32_t, CString> texts) : mTexts(std::move(texts)) {}
  CString LoadString(uint32_t id) override {
    auto it = mTexts.find(id);
    return it != mTexts.end() ? it->second : CString();
  }

 private:
  std::map<uint32_t, CString> mTexts;
};

// --- Trace scope ---

class TraceScopeTest : public ::testing::Test {
 protected:
  // Every case starts from this filter and a prefix of category and type, so the expected lines
  // carry "[C00001 d]" for kCategoryApplication and "[CHXCom d]" for kCategoryHXCom.
  void SetUp() override {
    SetReportFilter({0, 0, 0, 5});
    SetReportFormat(kFormatCategory | kFormatType);
  }
  RecordingLog log_;
};

TEST_F(TraceScopeTest, ReportsEntryAndExit) {
  {
    HXTraceScope scope("CContext::ServerDateTimeSync", 0, kCategoryApplication);
    ReportInfo("inside");
  }
  EXPECT_THAT(log_.lines(),
              ElementsAre("[C00001 d] -> CContext::ServerDateTimeSync\n", "[C00001 i] inside\n",
                          "[C00001 d] <- CContext::ServerDateTimeSync\n"));
}

// The exit line is written while the exception unwinds the try block, before the catch runs, so
// both lines appear although the block never ends normally.
TEST_F(TraceScopeTest, ExitIsReportedWhenAnExceptionLeaves) {
  try {
    HXTraceScope scope("CServer::Send", 2, kCategoryHXCom);
    throw std::runtime_error("lost connection");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(log_.lines(),
              ElementsAre("[CHXCom d] -> CServer::Send\n", "[CHXCom d] <- CServer::Send\n"));
}

// Neither the default filter with a level-0 scope nor the filter ending in 1 with a level-2 scope
// lets a line through.
TEST_F(TraceScopeTest, LevelAndCategoryGoThroughTheFilter) {
  SetReportFilter(kDefaultReportFilter);
  { HXTraceScope scope("A::B", 0, kCategoryApplication); }
  SetReportFilter({0, 0, 0, 1});
  { HXTraceScope scope("C::D", 2, kCategoryApplication); }
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// The name is written as plain text, so its conversions are printed literally and consume no
// arguments.
TEST_F(TraceScopeTest, NameIsNeverAFormat) {
  { HXTraceScope scope("Odd::%s%n", 0, kCategoryApplication); }
  EXPECT_THAT(log_.lines(), ElementsAre("[C00001 d] -> Odd::%s%n\n", "[C00001 d] <- Odd::%s%n\n"));
}

// --- Texts by id ---

TEST(StringLoaderDeathTest, LoadingBeforeALoaderStops) {
  // gtest runs suites whose names end in DeathTest first, so no loader is set yet; FormatResource
  // stops inside LoadString too, because it loads its text through it.
  EXPECT_DEATH(LoadString(1), "LoadString: loader != nullptr");
  EXPECT_DEATH(FormatResource(1, 2), "LoadString: loader != nullptr");
}

// A new loader replaces the earlier one, so id 1 comes from the second map.
TEST(StringLoaderTest, LatestLoaderServes) {
  MapStringLoader first({{1, "one"}});
  MapStringLoader second({{1, "uno"}});
  SetStringLoader(&first);
  EXPECT_EQ(LoadString(1), "one");
  SetStringLoader(&second);
  EXPECT_EQ(LoadString(1), "uno");
  EXPECT_EQ(LoadString(2), "");
}

TEST(FormatResourceTest, FormatsLoadedTexts) {
  MapStringLoader loader({
      {100, "Your session ends in %d minutes."},
      {101, CString::FromUtf8("Hallo %s \xE2\x80\x93 %u%% genutzt")},
      {102, "Welcome!"},
      {103, "%08d/%s/%.1f"},
  });
  SetStringLoader(&loader);
  EXPECT_EQ(FormatResource(100, 5), "Your session ends in 5 minutes.");
  EXPECT_EQ(FormatResource(101, CString::FromUtf8("J\xC3\xB6rg"), 80u).ToUtf8(),
            "Hallo J\xC3\xB6rg \xE2\x80\x93 80% genutzt");
  EXPECT_EQ(FormatResource(102), "Welcome!");
  // Width, zero padding and precision work as in printf, and std::string arguments are accepted:
  // 42 becomes 00000042, and 0.25 with %.1f is expected as 0.2.
  EXPECT_EQ(FormatResource(103, 42, std::string("x"), 0.25), "00000042/x/0.2");
}

// Id 7 is given wrong arguments three times and id 8 once, yet only two warnings appear, because
// the warning is kept per id rather than per call or argument list.
TEST(FormatResourceTest, MismatchShowsTextAndWarnsOncePerId) {
  RecordingLog log;
  SetReportFormat(kFormatType);
  MapStringLoader loader({
      {7, "Hello %s, you have %d minutes."},
      {8, "%d%%"},
  });
  SetStringLoader(&loader);
  EXPECT_EQ(FormatResource(7, 5, "ann"), "Hello %s, you have %d minutes. (5, ann)");
  EXPECT_EQ(FormatResource(7, 5, "ann"), "Hello %s, you have %d minutes. (5, ann)");
  EXPECT_EQ(FormatResource(7, "ann"), "Hello %s, you have %d minutes. (ann)");
  // The unformatted text keeps its %% as written; arguments that fit, as in the next call, give
  // 3%.
  EXPECT_EQ(FormatResource(8, "x"), "%d%% (x)");
  EXPECT_EQ(FormatResource(8, 3), "3%");
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_THAT(log.lines()[0], HasSubstr("[w] Text 7 "));
  EXPECT_THAT(log.lines()[1], HasSubstr("[w] Text 8 "));
}

// With the report format set to 0 the warnings carry no prefix, and a newline in the format is
// shown escaped as \n.
TEST(FormatStringTest, FormatsAndWarnsOncePerText) {
  RecordingLog log;
  SetReportFormat(0);
  EXPECT_EQ(FormatString("%s:%d", "host", 8080), "host:8080");
  EXPECT_EQ(FormatString(CString::FromUtf8("%s \xE2\x82\xAC"), "5").ToUtf8(), "5 \xE2\x82\xAC");
  EXPECT_EQ(FormatString("line\n%s", 1), "line\n%s (1)");
  EXPECT_EQ(FormatString("line\n%s", 2), "line\n%s (2)");
  // A format with no arguments at all still mismatches and gets empty parentheses.
  EXPECT_EQ(FormatString("%d"), "%d ()");
  EXPECT_THAT(log.lines(),
              ElementsAre("Format \"line\\n%s\" does not match its arguments; it is shown "
                          "unformatted.\n",
                          "Format \"%d\" does not match its arguments; it is shown "
                          "unformatted.\n"));
}

// --- Commands ---

TEST(RunCommandTest, OutputOfHarmlessCommands) {
  struct Case {
    const char* command;
    std::string output;
  };
  // Output is capped at 1024 bytes (3000 x characters come back as 1024); only standard output is
  // captured, the exit status is ignored, and a command that cannot start gives an empty text.
  const Case cases[] = {
      {"printf abc", "abc"},
      {"printf 'abc\\n'", "abc\n"},
      {"printf 'two\\nlines\\n'", "two\nlines\n"},
      {"true", ""},
      {"exit 3", ""},
      {"printf err >&2", ""},
      {"/nonexistent/command 2>/dev/null", ""},
      {"head -c 3000 /dev/zero | tr '\\0' x", std::string(1024, 'x')},
      {"head -c 1024 /dev/zero | tr '\\0' y", std::string(1024, 'y')},
      // A command that would never stop by itself ends when its pipe closes.
      {"yes",
       [] {
         std::string s;
         // Adds "y\n" pairs until the string reaches 1024 characters: 512 pairs, exactly the cap.
         while (s.size() < 1024)
           s += "y\n";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunCommand(c.command).ToUtf8(), c.output) << c.command;
  }
  EXPECT_EQ(RunCommand(nullptr), "");
}

TEST(RunCommandTest, OutputIsLatin1) {
  // The octal byte 351 is read as one Latin-1 character, so the result in UTF-8 is the two bytes
  // C3 A9.
  EXPECT_EQ(RunCommand("printf 'caf\\351'").ToUtf8(), "caf\xC3\xA9");
}

// --- Host facts ---

class HostFactsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetHostInfoForTesting(&host_); }
  // Removes the fake so that later suites read the real host source.
  void TearDown() override { platform::SetHostInfoForTesting(nullptr); }
  platform::FakeHostInfo host_;
};

// The short name is everything before the first dot, so a leading dot leaves an empty name.
TEST_F(HostFactsTest, ShortHostNameIsTheFirstLabel) {
  struct Case {
    std::string host;
    const char* expected;
  };
  const Case cases[] = {
      {"circ-desk-01.library.example", "circ-desk-01"},
      {"kiosk", "kiosk"},
      {"a.b", "a"},
      {"trailing.", "trailing"},
      {".leading", ""},
      {"", ""},  // the name could not be had
  };
  for (const Case& c : cases) {
    host_.host_name = c.host;
    EXPECT_EQ(GetShortHostName(), c.expected) << c.host;
  }
}

// The text is "name version (kernel)" with each part trimmed of surrounding whitespace; empty
// parts keep their separators, which is why three empty parts give "  ()".
TEST_F(HostFactsTest, OSVersionString) {
  struct Case {
    platform::OsVersion version;
    std::string expected;
  };
  const Case cases[] = {
      {{"Debian GNU/Linux", "12", "6.1.0-18-amd64"}, "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
      {{" Ubuntu\n", "\t24.04 ", "6.8.0\n"}, "Ubuntu 24.04 (6.8.0)"},
      {{"", "", ""}, "  ()"},
      {{"Arch Linux", "", "6.9.1-arch1"}, "Arch Linux  (6.9.1-arch1)"},
      // 40 + 20 + 10 characters and the separators make 74: cut to 64.
      {{std::string(40, 'n'), std::string(20, 'v'), std::string(10, 'b')},
       std::string(40, 'n') + " " + std::string(20, 'v') + " (" + "b"},
      {{"S\xC3\xB8rlinux", "1", "k"}, "S\xC3\xB8rlinux 1 (k)"},
  };
  for (const Case& c : cases) {
    host_.os_version = c.version;
    CString text = GetOSVersionString();
    EXPECT_EQ(text.ToUtf8(), c.expected);
    EXPECT_LE(text.GetLength(), 64);
  }
}

TEST(MiscTest, ClientTypeCode) {
  // GetClientTypeCode takes no input; the test pins its value.
  EXPECT_EQ(GetClientTypeCode(), 8);
}

}  // namespace
