// The preference store over a recording launcher that does in this process
// what the enabler tool does as root (RVPreferences_enabler_test.cpp runs the
// real tool). Nothing here starts a process.

#include "client/SetupAssistant/Classes/RVPreferences.h"

#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/LoginRight/RVEnabler.h"
#include "client/LoginRight/RVSecurityEnabler.h"
#include "platform/base/path_root.h"
#include "platform/base/system_log.h"
#include "platform/plist/plist_value.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_privileged_launcher.h"
#include "platform/testing/recording_system_log.h"

namespace {

using platform::LaunchError;
using platform::LaunchResult;
using platform::PlistValue;
using Runs = std::vector<std::vector<std::string>>;

constexpr char kDomain[] = "com.halvex.ravelo";

// Reads the domain directly rather than through the store, so a key that holds only its default
// reads as absent here.
std::optional<std::string> Stored(const std::string& key) {
  return platform::Preferences::GetString(kDomain, key);
}

// Writes the login right as an evaluate-mechanisms rule listing |names| in the given order. It
// goes through RVSecurityEnabler rather than the launcher, so no run is recorded. The ASSERT_EQ
// inside this void helper ends only the helper on failure, not the calling test.
void StoreMechanisms(const std::vector<std::string>& names) {
  PlistValue::Array array(names.begin(), names.end());
  PlistValue rule;
  rule.Set("class", "evaluate-mechanisms");
  rule.Set(RVEnabler::kMechanismsKey, PlistValue(array));
  ASSERT_EQ(platform::RightsError::kNone,
            RVSecurityEnabler::SetRightName(RVEnabler::kRightName, rule).error);
}

// None of these is a plugin mechanism, so Enabled() reads false for them; SetUp stores them so
// each test starts disabled.
const std::vector<std::string> kSystemLogin = {"builtin:policy-banner", "loginwindow:login",
                                               "loginwindow:success", "loginwindow:done"};

// A run that reached the tool and exited with |status|. Here 0 stands for success and 5 for the
// tool refusing.
LaunchResult ToolExit(int status) {
  return {LaunchError::kNone, status, {}};
}

// A launch that never reached the tool; "refused" is the message the store appends to its log
// lines, as in "The helper tool is not installed: refused".
LaunchResult NotRun(LaunchError error, int status) {
  return {error, status, "refused"};
}

class PreferencesStoreTest : public ::testing::Test {
 protected:
  // Clears the preferences and rights directories under the test root so no key or right carries
  // over between tests, then routes the store's log into |log_|.
  void SetUp() override {
    std::filesystem::remove_all(platform::ResolvePath("/Library/Preferences"));
    std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
    platform::SetSystemLogForTesting(&log_);
    StoreMechanisms(kSystemLogin);
    // What the tool does, as root, when it runs.
    launcher_.on_run = [this](const std::vector<std::string>& args) {
      // With |act_like_the_tool_| false a run is still recorded and still returns the scripted
      // result, but stores nothing: that is how a status of 0 can leave the right unchanged.
      if (!act_like_the_tool_)
        return;
      // Two arguments are a key and its value. One argument switches the right, and any argument
      // other than kEnableArgument disables it.
      if (args.size() == 2)
        platform::Preferences::SetString(kDomain, args[0], args[1]);
      else
        RVEnabler().SetEnabled(args[0] == RVPreferences::kEnableArgument);
    };
  }
  // Detaches |log_| so nothing logs into this fixture's recorder once it is destroyed.
  void TearDown() override { platform::SetSystemLogForTesting(nullptr); }

  // The second collaborator counts how often the store reports that the assistant cannot proceed.
  RVPreferences::Collaborators Collaborators() {
    return {&launcher_, [this] { ++cannot_proceed_calls_; }};
  }

  // Compares whole lines, so a line that only begins with |text| does not count.
  bool Logged(const std::string& text) const {
    for (const std::string& line : log_.texts()) {
      if (line == text)
        return true;
    }
    return false;
  }

  // Declared before |store_|, as are the launcher and the counters, so they exist when |store_| is
  // built from Collaborators().
  platform::RecordingSystemLog log_;
  platform::RecordingPrivilegedLauncher launcher_;
  bool act_like_the_tool_ = true;
  int cannot_proceed_calls_ = 0;
  RVPreferences store_{Collaborators()};
};

TEST_F(PreferencesStoreTest, ReadsTheStoredTextElseTheDefault) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Server Address", "rv1.library.example"));
  EXPECT_EQ("rv1.library.example", store_.StringForKey("Server Address"));
  EXPECT_EQ("ravelo-database.invalid", store_.StringForKey("Database Address"));
  EXPECT_EQ("2355", store_.StringForKey("Database Port"));
  EXPECT_EQ(std::nullopt, store_.StringForKey("No Such Key"));
  EXPECT_EQ("ravelo-server.invalid", RVPreferences::DefaultStringForKey("Server Address"));
  EXPECT_EQ(std::nullopt, RVPreferences::DefaultStringForKey("No Such Key"));
  // A number where a text belongs reads as absent, as the daemon reads it.
  ASSERT_TRUE(platform::Preferences::SetNumber(kDomain, "Database Timeout", 12));
  // The stored number is not a string, so the default "30" comes back.
  EXPECT_EQ("30", store_.StringForKey("Database Timeout"));
}

// Leading blanks are skipped, one sign is taken, and digits are read up to the first non-digit.
// There is no hex: "0x1F" stops at the x and gives 0. Values beyond int32 clamp to its bounds, for
// example "-99999999999" gives INT32_MIN.
TEST_F(PreferencesStoreTest, IntForKeyTakesTheLeadingDecimalInteger) {
  const std::map<std::string, int32_t> cases = {
      {"2355", 2355},
      {"  42 seconds", 42},
      {"-7", -7},
      {"+8", 8},
      {"abc", 0},
      {"", 0},
      {"0x1F", 0},
      {"99999999999", std::numeric_limits<int32_t>::max()},
      {"-99999999999", std::numeric_limits<int32_t>::min()},
      {"999999999999999999999999", std::numeric_limits<int32_t>::max()},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    // Each case overwrites the same key, so only the current text is read.
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Database Port", text));
    EXPECT_EQ(value, store_.IntForKey("Database Port"));
  }
  // Unset, so the default "30" is parsed.
  EXPECT_EQ(30, store_.IntForKey("Database Timeout"));  // the default
  // With no stored value and no default, the result is 0.
  EXPECT_EQ(0, store_.IntForKey("No Such Key"));
}

TEST_F(PreferencesStoreTest, SeedingWritesEachMissingKeyOnceAndNothingElse) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Server Port", "9999"));
  EXPECT_TRUE(store_.WriteDefaults());

  Runs expected;
  for (const RVPreferences::Default& entry : RVPreferences::Defaults()) {
    if (std::string(entry.key) != "Server Port")
      expected.push_back({entry.key, entry.value});
  }
  // Defaults() holds 18 entries; without the stored "Server Port" that leaves 17. Each is written
  // in Defaults() order, one run per key with its key and value.
  EXPECT_EQ(17u, expected.size());
  EXPECT_EQ(expected, launcher_.runs);
  EXPECT_EQ("9999", Stored("Server Port"));

  launcher_.runs.clear();
  // Everything is already stored, so nothing runs and the call still succeeds.
  EXPECT_TRUE(store_.WriteDefaults());
  EXPECT_EQ(Runs(), launcher_.runs);
}

TEST_F(PreferencesStoreTest, WritingTheStoredValueRunsNothing) {
  EXPECT_TRUE(store_.SetString("db.library.example", "Database Address"));
  EXPECT_TRUE(store_.SetString("db.library.example", "Database Address"));
  EXPECT_TRUE(store_.SetInt(2356, "Database Port"));
  EXPECT_TRUE(store_.SetInt(2356, "Database Port"));
  EXPECT_EQ((Runs{{"Database Address", "db.library.example"}, {"Database Port", "2356"}}),
            launcher_.runs);
  // The default is not a stored value: writing it runs the tool.
  EXPECT_TRUE(store_.SetString("30", "Database Timeout"));
  // One more run: the earlier two writes of the same values ran nothing.
  EXPECT_EQ(3u, launcher_.runs.size());
}

TEST_F(PreferencesStoreTest, InitSeedsAndRecordsTheAssistantsVersion) {
  EXPECT_EQ(RVPreferences::InitResult::kReady, store_.Init());
  for (const RVPreferences::Default& entry : RVPreferences::Defaults()) {
    // "Client Version" is skipped because Init stores kAssistantVersion there, which need not
    // equal its default.
    if (std::string(entry.key) != "Client Version") {
      EXPECT_EQ(entry.value, Stored(entry.key)) << entry.key;
    }
  }
  EXPECT_EQ(RVPreferences::kAssistantVersion, Stored("Client Version"));

  launcher_.runs.clear();
  // A second store over the same domain finds every key present and runs nothing.
  RVPreferences again(Collaborators());
  EXPECT_EQ(RVPreferences::InitResult::kReady, again.Init());
  EXPECT_EQ(Runs(), launcher_.runs);
  EXPECT_EQ(0, cannot_proceed_calls_);
}

TEST_F(PreferencesStoreTest, WhenTheFirstRunIsRefusedTheAssistantCannotProceed) {
  struct Case {
    LaunchError error;
    int status;
  };
  // Refusals either come with an exit status (126, 127) or without one (-1).
  const Case cases[] = {{LaunchError::kDismissed, 126},
                        {LaunchError::kNotAuthorised, 127},
                        {LaunchError::kToolRefused, -1},
                        {LaunchError::kNotStarted, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    launcher_.runs.clear();
    cannot_proceed_calls_ = 0;
    launcher_.default_result = NotRun(c.error, c.status);
    // A fresh store per case, since a refused store keeps its cannot-proceed state.
    RVPreferences store(Collaborators());

    EXPECT_EQ(RVPreferences::InitResult::kCannotProceed, store.Init());
    EXPECT_TRUE(store.cannot_proceed());
    EXPECT_EQ(1, cannot_proceed_calls_);
    // Nothing more is tried once the first run was refused.
    EXPECT_EQ(1u, launcher_.runs.size());
    // The logged code is the status when it is not negative, else the LaunchError value:
    // kDismissed logs 126, while kToolRefused logs static_cast<long>(kToolRefused).
    const long code = c.status >= 0 ? c.status : static_cast<long>(c.error);
    EXPECT_TRUE(
        Logged("Administrative privileges not obtained, error code: " + std::to_string(code)));
    // Later refusals do not call again.
    store.SetString("x", "Server Address");
    // The callback fires once per store, even though the write after the refusal also fails.
    EXPECT_EQ(1, cannot_proceed_calls_);
  }
}

TEST_F(PreferencesStoreTest, AToolThatIsNotInstalledIsReportedAsMissing) {
  launcher_.default_result = NotRun(LaunchError::kToolMissing, -1);
  EXPECT_EQ(RVPreferences::InitResult::kCannotProceed, store_.Init());
  EXPECT_TRUE(store_.tool_missing());
  EXPECT_STREQ(RVPreferences::kToolMissingExplanation, store_.CannotProceedExplanation());
  EXPECT_TRUE(Logged("The helper tool is not installed: refused"));
  EXPECT_EQ(1, cannot_proceed_calls_);

  // Any other reason asks for administrative privileges.
  launcher_.default_result = NotRun(LaunchError::kDismissed, 126);
  // A new store, because |store_| already reports the tool as missing.
  RVPreferences dismissed(Collaborators());
  EXPECT_EQ(RVPreferences::InitResult::kCannotProceed, dismissed.Init());
  EXPECT_FALSE(dismissed.tool_missing());
  EXPECT_STREQ(RVPreferences::kCannotProceedExplanation, dismissed.CannotProceedExplanation());
}

// XML 1.0 cannot carry control characters other than tab, line feed and
// carriage return (read back as a line feed): such a text is never offered
// to the tool, which would refuse it.
TEST_F(PreferencesStoreTest, ControlCharactersAreNeverOfferedToTheTool) {
  struct Case {
    std::string key;
    std::string value;
    bool stored;
  };
  // The NUL case passes an explicit length of 5 so the string keeps '\0' and the x after it. A
  // control character in the key is refused too. "\r" is refused because it would read back as a
  // line feed. Only tab and line feed are accepted.
  const Case cases[] = {
      {"Server Address", "rv1\x01.library.example", false},
      {"Server Address", "rv1.library.example\r", false},
      {"Server Address", std::string("rv1\0x", 5), false},
      {"Server\x1b", "rv1.library.example", false},
      {"Client Note", "a\tb\nc", true},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the control characters so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(c.key + "=" + c.value));
    launcher_.runs.clear();
    EXPECT_EQ(c.stored, store_.SetString(c.value, c.key));
    // A refused text never reaches the launcher.
    EXPECT_EQ(c.stored ? 1u : 0u, launcher_.runs.size());
    EXPECT_EQ(c.stored ? std::optional<std::string>(c.value) : std::nullopt, Stored(c.key));
    if (!c.stored) {
      EXPECT_TRUE(
          Logged("Failed to set property (" + c.key + "): control characters cannot be stored"));
    }
  }
}

TEST_F(PreferencesStoreTest, ARefusalAfterASuccessfulRunIsAFailedWrite) {
  // Script queues the results in order: the first run succeeds and the second is dismissed.
  launcher_.Script({ToolExit(0), NotRun(LaunchError::kDismissed, 126)});
  EXPECT_TRUE(store_.SetString("a", "Server Address"));
  EXPECT_FALSE(store_.SetString("b", "Database Address"));
  // The refusal does not end the assistant, because a run has already succeeded.
  EXPECT_FALSE(store_.cannot_proceed());
  EXPECT_EQ(0, cannot_proceed_calls_);
  EXPECT_TRUE(Logged("Failed to set property (Database Address)"));
}

TEST_F(PreferencesStoreTest, AWriteTheToolRefusesFailsWithoutEndingTheAssistant) {
  // The run exits 5 and stores nothing, so both the tool's error and the failed write are logged.
  act_like_the_tool_ = false;
  launcher_.default_result = ToolExit(5);
  EXPECT_FALSE(store_.SetString("rv1.library.example", "Server Address"));
  EXPECT_EQ(std::nullopt, Stored("Server Address"));
  EXPECT_TRUE(Logged("Error running helper tool (5)"));
  EXPECT_TRUE(Logged("Failed to set property (Server Address)"));
  EXPECT_FALSE(store_.cannot_proceed());
}

// Enabled only when Ravelo:rv_login, Ravelo:rv_success and Ravelo:rv_done are all present, in any
// order; other entries are ignored.
TEST_F(PreferencesStoreTest, EnabledNeedsAllThreePluginMechanisms) {
  struct Case {
    const char* name;
    std::vector<std::string> mechanisms;
    bool enabled;
  };
  const Case cases[] = {
      {"system", kSystemLogin, false},
      {"plugin",
       {"builtin:policy-banner", "Ravelo:rv_login", "Ravelo:rv_success", "Ravelo:rv_done"},
       true},
      {"in any order", {"Ravelo:rv_done", "Ravelo:rv_login", "x", "Ravelo:rv_success"}, true},
      {"two of three", {"Ravelo:rv_login", "Ravelo:rv_success", "loginwindow:done"}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreMechanisms(c.mechanisms);
    EXPECT_EQ(c.enabled, store_.Enabled());
  }
  PlistValue without_mechanisms;
  without_mechanisms.Set("class", "evaluate-mechanisms");
  ASSERT_EQ(platform::RightsError::kNone,
            RVSecurityEnabler::SetRightName(RVEnabler::kRightName, without_mechanisms).error);
  // A rule with no mechanisms key reads as disabled, and so does a missing rights file.
  EXPECT_FALSE(store_.Enabled());
  std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
  EXPECT_FALSE(store_.Enabled());
}

TEST_F(PreferencesStoreTest, EnablingSwitchesTheRightThenWritesClientEnabled) {
  EXPECT_TRUE(store_.SetEnabled(true));
  EXPECT_TRUE(store_.Enabled());
  EXPECT_EQ("1", Stored("Client Enabled"));
  // The right is switched first, and "Client Enabled" is written only after it.
  EXPECT_EQ((Runs{{"enable"}, {"Client Enabled", "1"}}), launcher_.runs);

  // Already enabled and recorded: one run, and "Client Enabled" is not
  // written again.
  launcher_.runs.clear();
  EXPECT_TRUE(store_.SetEnabled(true));
  // The enable run still happens, but "Client Enabled" already holds "1", so it is not written
  // again.
  EXPECT_EQ((Runs{{"enable"}}), launcher_.runs);

  EXPECT_TRUE(store_.SetEnabled(false));
  EXPECT_FALSE(store_.Enabled());
  EXPECT_EQ("0", Stored("Client Enabled"));
}

TEST_F(PreferencesStoreTest, AFailedSwitchLeavesClientEnabledAsItWas) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Enabled", "0"));
  struct Case {
    const char* name;
    LaunchResult result;
    bool tool_acts;
  };
  const Case cases[] = {
      {"the tool fails", ToolExit(5), false},
      {"the tool cannot run", NotRun(LaunchError::kToolRefused, -1), false},
      // Status 0, yet the right reads back unchanged.
      {"the right does not follow", ToolExit(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_.runs.clear();
    // The tool never acts in these cases, so the right stays disabled whatever the status.
    act_like_the_tool_ = c.tool_acts;
    launcher_.default_result = c.result;
    EXPECT_FALSE(store_.SetEnabled(true));
    // "Client Enabled" is never written after a failed switch.
    EXPECT_EQ((Runs{{"enable"}}), launcher_.runs);
    EXPECT_EQ("0", Stored("Client Enabled"));
    EXPECT_FALSE(store_.Enabled());
    EXPECT_TRUE(Logged("Failed to enable the Ravelo Client"));
  }
}

TEST_F(PreferencesStoreTest, WhenClientEnabledCannotBeWrittenTheRightIsSwitchedBack) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Enabled", "0"));
  // The enable succeeds, writing "Client Enabled" exits 5, and the disable succeeds.
  launcher_.Script({ToolExit(0), ToolExit(5), ToolExit(0)});
  // Only switch runs act, so the failed write stores nothing.
  launcher_.on_run = [](const std::vector<std::string>& args) {
    if (args.size() == 1)
      RVEnabler().SetEnabled(args[0] == RVPreferences::kEnableArgument);
  };
  EXPECT_FALSE(store_.SetEnabled(true));
  // After the failed write the store switches the right back with "disable" and reports failure.
  EXPECT_EQ((Runs{{"enable"}, {"Client Enabled", "1"}, {"disable"}}), launcher_.runs);
  EXPECT_FALSE(store_.Enabled());
  EXPECT_EQ("0", Stored("Client Enabled"));
}

}  // namespace
