// Runs the real RaveloEnabler on the test's temporary root (RAVELO_ROOT is in
// the environment every child inherits) and looks at what it left behind.
//
// The tool checks that it runs as root. The tests run it as root when they
// are root themselves and, for "not root", under setpriv as the user nobody;
// run by another user, they run it as that user for "not root" and in a user
// namespace that maps them to root (unshare --map-root-user) otherwise.
//
// Every run names its system bus with DBUS_SYSTEM_BUS_ADDRESS: a private
// dbus-daemon, or a socket where nothing listens.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/bus/bus_signal.h"
#include "platform/plist/authorization_rights.h"
#include "platform/plist/preferences.h"
#include "tests/support/private_bus.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"

namespace {

using platform::AuthorizationRights;
using platform::PlistValue;
using ravelo_test::ProgramResult;
using ravelo_test::RunProgram;

constexpr char kDomain[] = "com.halvex.ravelo";
constexpr char kConsole[] = "system.login.console";
constexpr char kNoBus[] = "unix:path=/nonexistent/ravelo-test-bus";

const std::vector<std::string> kSystemMechanisms = {
    "builtin:policy-banner", "loginwindow:login",
    "builtin:login-begin",   "builtin:authenticate,privileged",
    "builtin:login-success", "loginwindow:success",
    "loginwindow:done"};
const std::vector<std::string> kPluginMechanisms = {
    "builtin:policy-banner", "Ravelo:rv_login",
    "builtin:login-begin",   "builtin:authenticate,privileged",
    "builtin:login-success", "Ravelo:rv_success",
    "Ravelo:rv_done"};

enum class As { kRoot, kNotRoot };

class RaveloEnablerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
    std::filesystem::remove_all(platform::ResolvePath("/Library/Preferences"));
    SeedRights(ReadFile(RAVELO_RIGHTS_SEED));
  }

  static std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
      return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
      text.append(buffer, got);
    fclose(file);
    return text;
  }
  static void SeedRights(const std::string& contents) {
    ravelo_test::WriteFileUnderRoot(AuthorizationRights::kSystemPath, contents);
  }
  static std::string RightsFile() {
    return ravelo_test::ReadFileUnderRoot(AuthorizationRights::kSystemPath);
  }
  static std::string PreferencesFile() {
    return ravelo_test::ReadFileUnderRoot("/Library/Preferences/com.halvex.ravelo.plist");
  }

  // The console right's mechanisms as texts.
  static std::vector<std::string> Mechanisms() {
    std::vector<std::string> names;
    platform::RightResult right = AuthorizationRights::GetRight(kConsole);
    if (!right.rule)
      return names;
    const PlistValue* mechanisms = right.rule->Find("mechanisms");
    for (const PlistValue& entry : *mechanisms->As<PlistValue::Array>())
      names.push_back(entry.As<std::string>() ? *entry.As<std::string>() : "<not a text>");
    return names;
  }

  static ProgramResult Run(const std::vector<std::string>& args,
                           As as = As::kRoot,
                           const std::string& bus_address = kNoBus) {
    std::vector<std::string> argv;
    bool root = geteuid() == 0;
    if (as == As::kNotRoot && root)
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    if (as == As::kRoot && !root)
      argv = {"/usr/bin/unshare", "--map-root-user", "--"};
    argv.push_back(RAVELO_ENABLER_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus_address}});
  }
};

TEST_F(RaveloEnablerTest, ArgumentAndRootChecksChangeNothing) {
  const std::string rights_before = RightsFile();
  struct Case {
    std::vector<std::string> args;
    As as;
    int status;
    const char* message;
  } cases[] = {
      {{}, As::kRoot, 1, "Not enough arguments."},
      {{"Server Port", "2351", "extra"}, As::kRoot, 3, "Too many arguments."},
      {{"a", "b", "c", "d"}, As::kNotRoot, 3, "Too many arguments."},
      {{"", "value"}, As::kNotRoot, 4, "Invalid preference name, must not be empty."},
      {{"", "value"}, As::kRoot, 4, "Invalid preference name, must not be empty."},
      {{"enable"}, As::kNotRoot, 2, "RaveloEnabler must be run as root."},
      {{"disable"}, As::kNotRoot, 2, "RaveloEnabler must be run as root."},
      {{"Server Port", "2351"}, As::kNotRoot, 2, "RaveloEnabler must be run as root."},
      // Not valid UTF-8: refused before the root check, never taken as a
      // word that disables or as a key to delete.
      {{"en\xff"
        "able"},
       As::kRoot,
       4,
       "Invalid argument, must be valid UTF-8."},
      {{"\xc3\x28"}, As::kNotRoot, 4, "Invalid argument, must be valid UTF-8."},
      {{"Server\xff", "x"}, As::kRoot, 4, "Invalid preference name, must be valid UTF-8."},
      {{"Server Address", "lib\xed\xa0\x80rary"},
       As::kRoot,
       4,
       "Invalid preference value, must be valid UTF-8."},
      {{"Server Address", "\xc0\xaf"},
       As::kNotRoot,
       4,
       "Invalid preference value, must be valid UTF-8."},
      // XML 1.0 cannot carry these: refused before the root check too.
      {{"Server Address", "lib\x01rary"},
       As::kRoot,
       4,
       "Invalid preference value, must not hold control characters."},
      {{"Server Address", "library\r"},
       As::kNotRoot,
       4,
       "Invalid preference value, must not hold control characters."},
      {{"Server\x1b[2J", "x"},
       As::kRoot,
       4,
       "Invalid preference name, must not hold control characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.as == As::kRoot ? " as root" : " not root"));
    ProgramResult result = Run(c.args, c.as);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, std::string(c.message) + "\n");
    EXPECT_EQ(RightsFile(), rights_before);
    EXPECT_EQ(PreferencesFile(), "");
  }
}

TEST_F(RaveloEnablerTest, AnOptionPrintsTheUsageAndLeavesAnEnabledRightAsItWas) {
  ASSERT_EQ(Run({"enable"}).exit_status, 0);
  ASSERT_EQ(Mechanisms(), kPluginMechanisms);
  const std::string rights_before = RightsFile();
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"-"}, {"--disable"}, {"-enable"}, {"--help", "Server Port"},
  };
  for (As as : {As::kRoot, As::kNotRoot}) {
    for (const std::vector<std::string>& args : cases) {
      SCOPED_TRACE(testing::PrintToString(args) + (as == As::kRoot ? " as root" : " not root"));
      ProgramResult result = Run(args, as);
      ASSERT_TRUE(result.started);
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_TRUE(result.err.starts_with("Usage: RaveloEnabler enable | disable\n")) << result.err;
      EXPECT_NE(result.err.find("Exit status: 0 done, 1 no argument or an option"),
                std::string::npos);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(RightsFile(), rights_before);
      EXPECT_EQ(Mechanisms(), kPluginMechanisms);
      EXPECT_EQ(PreferencesFile(), "");
    }
  }
}

TEST_F(RaveloEnablerTest, EnableInAnyCaseEnablesAndEveryOtherWordDisables) {
  struct Case {
    const char* word;
    bool enables;
  } cases[] = {
      {"enable", true},   {"ENABLE", true},   {"Enable", true},         {"eNaBlE", true},
      {"disable", false}, {"enabled", false}, {"yes", false},           {"1", false},
      {" enable", false}, {"enable ", false}, {"\xc3\xa9nable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // From the opposite state, so that every run has something to switch.
    ASSERT_EQ(Run({c.enables ? "disable" : "enable"}).exit_status, 0);
    ASSERT_EQ(Mechanisms(), c.enables ? kSystemMechanisms : kPluginMechanisms);

    ProgramResult result = Run({c.word});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Mechanisms(), c.enables ? kPluginMechanisms : kSystemMechanisms);
  }
  EXPECT_EQ(PreferencesFile(), "") << "switching the right writes no preference";
}

TEST_F(RaveloEnablerTest, TheRewriteKeepsEveryOtherEntryKeyAndRight) {
  auto database = [](const std::string& mechanisms) {
    return "<plist version=\"1.0\"><dict>"
           "<key>system.privilege.admin</key><dict><key>class</key><string>user</string>"
           "<key>group</key><string>admin</string></dict>"
           "<key>system.login.console</key><dict>"
           "<key>version</key><integer>9</integer>"
           "<key>mechanisms</key><array>" +
           mechanisms +
           "</array>"
           "<key>created</key><real>1.5</real><key>shared</key><true/>"
           "<key>extra</key><dict><key>nested</key><data>AAEC</data></dict>"
           "</dict></dict></plist>";
  };
  auto strings = [](const std::vector<std::string>& names) {
    std::string xml;
    for (const std::string& name : names)
      xml += "<string>" + name + "</string>";
    return xml;
  };
  const std::vector<std::string> system = {"A",
                                           "loginwindow:login",
                                           "B",
                                           "loginwindow:success",
                                           "loginwindow:loginx",
                                           "xloginwindow:login",
                                           "loginwindow:done",
                                           "Ravelo:rv_login"};
  const std::vector<std::string> enabled = {"A",
                                            "Ravelo:rv_login",
                                            "B",
                                            "Ravelo:rv_success",
                                            "loginwindow:loginx",
                                            "xloginwindow:login",
                                            "Ravelo:rv_done",
                                            "Ravelo:rv_login"};
  SeedRights(database(strings(system)));

  ASSERT_EQ(Run({"enable"}).exit_status, 0);
  EXPECT_EQ(Mechanisms(), enabled);
  const std::string after_enable = RightsFile();
  const PlistValue console = *AuthorizationRights::GetRight(kConsole).rule;
  const PlistValue admin = *AuthorizationRights::GetRight("system.privilege.admin").rule;
  // Every other key, in its place, and the other right: as a database that
  // held the new list from the start.
  SeedRights(database(strings(enabled)));
  EXPECT_EQ(console, *AuthorizationRights::GetRight(kConsole).rule);
  EXPECT_EQ(admin, *AuthorizationRights::GetRight("system.privilege.admin").rule);

  // Enabling twice: the second run leaves the file as it was.
  SeedRights(after_enable);
  ASSERT_EQ(Run({"enable"}).exit_status, 0);
  EXPECT_EQ(RightsFile(), after_enable);

  ASSERT_EQ(Run({"disable"}).exit_status, 0);
  std::vector<std::string> disabled = system;
  disabled.back() = "loginwindow:login";
  EXPECT_EQ(Mechanisms(), disabled);
}

// A right that cannot be switched is never stored back, least of all empty:
// the console log-in would let nobody in.
TEST_F(RaveloEnablerTest, ARightThatCannotBeReadIsNeverWrittenBack) {
  struct Case {
    const char* name;
    const char* database;  // null: no database at all
    int status;
  } cases[] = {
      {"no database", nullptr, 3},
      {"damaged database", "<plist version=\"1.0\"><dict><key>system.login", 5},
      {"no such right", "<plist version=\"1.0\"><dict/></plist>", 6},
      {"no mechanisms",
       "<plist version=\"1.0\"><dict><key>system.login.console</key><dict>"
       "<key>class</key><string>evaluate-mechanisms</string></dict></dict></plist>",
       2},
      {"mechanisms not an array",
       "<plist version=\"1.0\"><dict><key>system.login.console</key><dict>"
       "<key>mechanisms</key><string>loginwindow:login</string></dict></dict></plist>",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
    if (c.database)
      SeedRights(c.database);
    const std::string before = RightsFile();
    for (const char* word : {"enable", "disable"}) {
      ProgramResult result = Run({word});
      EXPECT_EQ(result.exit_status, 5);
      EXPECT_EQ(result.err.find("Failed to set rights for system.login.console (" +
                                std::to_string(c.status) + ")\n"),
                0u)
          << result.err;
      EXPECT_NE(result.err.find("\nFailed to enable Ravelo Client.\n"), std::string::npos)
          << result.err;
      EXPECT_EQ(RightsFile(), before);
    }
  }
}

TEST_F(RaveloEnablerTest, APreferenceWritePostsExactlyOneSignal) {
  ravelo_test::PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  ravelo_test::BusSignalObserver observer(bus.address(), platform::kTouchedSettingsSignal);
  ASSERT_TRUE(observer.connected());

  ProgramResult result =
      Run({"Server Address", "biblioth\xc3\xa8que.example"}, As::kRoot, bus.address());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(platform::Preferences::GetString(kDomain, "Server Address"),
            "biblioth\xc3\xa8que.example");
  EXPECT_EQ(observer.CountSignals(1), 1);

  // Any key is accepted, an empty value too; each write is announced once.
  ASSERT_EQ(Run({"Some Key Of Its Own", ""}, As::kRoot, bus.address()).exit_status, 0);
  EXPECT_EQ(platform::Preferences::GetString(kDomain, "Some Key Of Its Own"), "");
  EXPECT_EQ(observer.CountSignals(2), 2);

  // Switching the right is announced by the preference write that follows
  // it, not by the switch itself.
  ASSERT_EQ(Run({"enable"}, As::kRoot, bus.address()).exit_status, 0);
  EXPECT_EQ(observer.CountSignals(3, /*time_limit_ms=*/500), 2);
}

TEST_F(RaveloEnablerTest, WithoutABusTheWriteStillSucceedsWithAWarning) {
  ProgramResult result = Run({"Client Enabled", "1"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(platform::Preferences::GetString(kDomain, "Client Enabled"), "1");
  EXPECT_EQ(result.err.find("Could not announce the changed settings: "), 0u) << result.err;
  EXPECT_NE(result.err.find("/nonexistent/ravelo-test-bus"), std::string::npos) << result.err;
}

// The group of the administrators who may log on is a key like the others.
TEST_F(RaveloEnablerTest, WritesTheAdministratorGroup) {
  ProgramResult result = Run({"Administrator Group", "wheel"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(platform::Preferences::GetString(kDomain, "Administrator Group"), "wheel");
}

// Tab and line feed are the control characters XML keeps: they are stored
// and read back as they were, and the file stays readable.
TEST_F(RaveloEnablerTest, TabsAndLineFeedsAreStoredAsTheyAre) {
  const std::string value = "first\tline\nsecond line \x7f";
  ProgramResult result = Run({"Client Note", value});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(platform::Preferences::GetString(kDomain, "Client Note"), value);
}

TEST_F(RaveloEnablerTest, APreferenceThatCannotBeWrittenFailsAndIsNotAnnounced) {
  ravelo_test::PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  ravelo_test::BusSignalObserver observer(bus.address(), platform::kTouchedSettingsSignal);
  ASSERT_TRUE(observer.connected());
  // A folder where the domain's file should be.
  std::filesystem::create_directories(
      platform::ResolvePath("/Library/Preferences/com.halvex.ravelo.plist"));

  ProgramResult result = Run({"Server Port", "2351"}, As::kRoot, bus.address());
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.err.find("Failed to write the preference \"Server Port\": "), 0u) << result.err;
  EXPECT_EQ(observer.CountSignals(1, /*time_limit_ms=*/500), 0);
}

}  // namespace
