// What pam_ravelo.so reads before it acts: its arguments, the services it
// acts for, the console right and the daemon's settings, all under the root
// its argument names (here the test's temporary root, named outright: the
// module never reads the environment).

#include "client/LoginModule/RVLoginModuleConfig.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/hx/ProtocolKeys.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port_wire.h"
#include "tests/support/test_root.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Creates the parent folders, writes the text and then sets mode; the port key file gets 0600.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A rights database holding only the console right, its mechanisms in the given order.
std::string Rights(const std::vector<std::string>& mechanisms) {
  std::string list;
  for (const std::string& name : mechanisms)
    list += "<string>" + name + "</string>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>system.login.console</key><dict><key>class</key><string>evaluate-mechanisms"
         "</string><key>mechanisms</key><array>" +
         list + "</array></dict></dict></plist>";
}

// A preference property list with the given key and value XML inside its top dict.
std::string Preferences(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>";
}

// Only the first root= and a named service= are taken. A relative root=, an unknown word such as
// debug and an empty service= each land in rejected, kept as written.
TEST(RVLoginModuleConfigTest, ArgumentsNameTheRootAndMoreServices) {
  const char* argv[] = {"root=/tmp/rv.1", "service=ravelo-test", "root=relative", "debug",
                        "service="};
  RVLoginModuleArgs args = ParseLoginModuleArgs(5, argv);
  EXPECT_EQ(args.root, "/tmp/rv.1");
  EXPECT_THAT(args.extra_services, ElementsAre("ravelo-test"));
  EXPECT_THAT(args.rejected, ElementsAre("root=relative", "debug", "service="));

  // With no arguments the root is "/" and nothing is rejected.
  RVLoginModuleArgs none = ParseLoginModuleArgs(0, nullptr);
  EXPECT_EQ(none.root, "/");
  EXPECT_THAT(none.rejected, IsEmpty());
}

// gdm-password, lightdm and sddm are acted for, plus any service= name. su, sudo, sshd, login,
// gdm-autologin, polkit-1, cron and the empty name are not.
TEST(RVLoginModuleConfigTest, ActsOnlyForTheDisplayManagersServices) {
  const char* argv[] = {"service=ravelo-test"};
  const RVLoginModuleArgs args = ParseLoginModuleArgs(1, argv);
  const struct {
    const char* service;
    bool acts;
  } kCases[] = {{"gdm-password", true}, {"lightdm", true}, {"sddm", true},
                {"ravelo-test", true},  {"su", false},     {"sudo", false},
                {"sshd", false},        {"login", false},  {"gdm-autologin", false},
                {"polkit-1", false},    {"cron", false},   {"", false}};
  for (const auto& c : kCases)
    EXPECT_EQ(ActsForService(c.service, args), c.acts) << c.service;
  // ravelo-test counts only when an argument names it.
  EXPECT_FALSE(ActsForService("ravelo-test", ParseLoginModuleArgs(0, nullptr)));
}

TEST(RVLoginModuleConfigTest, TheConsoleRightMustNameTheRaveloMechanisms) {
  // Each call reads etc/ravelo/authorization.plist under this root.
  const std::string root = ravelo_test::MakeScratchDir();
  const std::string rights = root + "/etc/ravelo/authorization.plist";
  std::string why;
  // With no file, the result is false and why is filled.
  EXPECT_FALSE(ConsoleRightNamesRavelo(root, &why));
  EXPECT_FALSE(why.empty());

  WriteFile(rights, Rights({"builtin:policy-banner", "loginwindow:login", "loginwindow:done"}));
  EXPECT_FALSE(ConsoleRightNamesRavelo(root, &why));
  EXPECT_THAT(why, ::testing::HasSubstr("Ravelo is not enabled"));

  WriteFile(rights, Rights({"builtin:policy-banner", "Ravelo:rv_login", "Ravelo:rv_done"}));
  EXPECT_TRUE(ConsoleRightNamesRavelo(root, &why));

  // A file that does not parse is refused like a missing one.
  WriteFile(rights, "not a property list");
  EXPECT_FALSE(ConsoleRightNamesRavelo(root, &why));
  // The process's own root holds no rights at all: the module read the
  // root it was given.
  EXPECT_NE(platform::Root(), root);
}

// With no preference file the group is sudo and the question timeout 5000 ms. The logon timeout is
// three server timeouts plus 10 s: 3 × 30,000 + 10,000 = 100,000 ms.
TEST(RVLoginModuleConfigTest, SettingsComeFromTheDaemonsPreferencesUnderTheRoot) {
  const std::string root = ravelo_test::MakeScratchDir();
  RVLoginSettings defaults = LoadLoginSettings(root);
  EXPECT_EQ(defaults.administrator_group, "sudo");
  EXPECT_EQ(defaults.logon_timeout_ms, 3 * 30 * 1000 + 10000);
  EXPECT_EQ(defaults.question_timeout_ms, 5000);

  const std::string prefs = platform::Preferences::PathForDomainUnder(root, "com.halvex.ravelo");
  WriteFile(prefs, Preferences("<key>Administrator Group</key><string>wheel</string>"
                               "<key>Server Timeout</key><string>12</string>"));
  RVLoginSettings set = LoadLoginSettings(root);
  EXPECT_EQ(set.administrator_group, "wheel");
  // A Server Timeout of 12 gives 3 × 12,000 + 10,000 = 46,000 ms.
  EXPECT_EQ(set.logon_timeout_ms, 3 * 12 * 1000 + 10000);

  // A timeout that is no number keeps the default.
  WriteFile(prefs, Preferences("<key>Server Timeout</key><string>soon</string>"));
  EXPECT_EQ(LoadLoginSettings(root).logon_timeout_ms, 3 * 30 * 1000 + 10000);
}

// The daemon's socket path is the local port path under the root. With no keys file the default
// key is loaded; a 16-character Port Key is taken byte for byte.
TEST(RVLoginModuleConfigTest, ThePortAndItsKeyLiveUnderTheRoot) {
  const std::string root = ravelo_test::MakeScratchDir();
  EXPECT_EQ(DaemonSocketPath(root),
            platform::LocalPortSocketPathUnder(root, "com.halvex.ravelo.daemon"));
  // An rfind at position 0 checks that the path starts with the root and a slash.
  EXPECT_EQ(DaemonSocketPath(root).rfind(root + "/", 0), 0u);
  EXPECT_EQ(LoadPortKey(root), ProtocolKeys::kDefaultPortKey);

  WriteFile(platform::ResolvePathUnder(root, ProtocolKeys::kKeysFilePath),
            Preferences("<key>Port Key</key><string>0123456789abcdef</string>"), 0600);
  const ProtocolKeys::Key expected = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(LoadPortKey(root), expected);
}

}  // namespace
