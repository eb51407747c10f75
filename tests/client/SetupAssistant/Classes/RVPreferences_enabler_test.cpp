// The preference store with the real enabler tool, installed at its fixed
// path under the test's root and run as root: directly when the test is
// root, else in a user namespace that maps the test's user to root
// (unshare --map-root-user, which keeps RAVELO_ROOT, where pkexec would not).
// Each run is a process of its own, awaited on the test's main thread.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/LoginRight/RVEnabler.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "platform/actions/privileged_launch.h"
#include "platform/base/path_root.h"
#include "platform/plist/authorization_rights.h"
#include "platform/plist/preferences.h"
#include "tests/support/test_root.h"

namespace {

using platform::LaunchResult;
using Runs = std::vector<std::vector<std::string>>;

constexpr char kDomain[] = "com.halvex.ravelo";

std::optional<std::string> Stored(const std::string& key) {
  return platform::Preferences::GetString(kDomain, key);
}

// The real launcher, with every run it makes recorded.
class CountingLauncher : public platform::PrivilegedLauncher {
 public:
  explicit CountingLauncher(std::unique_ptr<platform::PrivilegedLauncher> real)
      : real_(std::move(real)) {}
  LaunchResult Run(const std::vector<std::string>& args) override {
    runs.push_back(args);
    return real_->Run(args);
  }
  Runs runs;

 private:
  std::unique_ptr<platform::PrivilegedLauncher> real_;
};

platform::PrivilegedLaunchOptions LaunchOptions() {
  platform::PrivilegedLaunchOptions options;
  if (geteuid() != 0) {
    options.elevator = {"/usr/bin/unshare", "--map-root-user"};
    options.elevator_clears_environment = false;
  }
  return options;
}

class PreferencesWithTheToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(platform::ResolvePath("/Library/Preferences"));
    std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
    // The tool's announcements go nowhere: never to the computer's own bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ravelo-test-bus", 1);
    const std::string tool = platform::ResolvePath(platform::kEnablerToolPath);
    std::filesystem::create_directories(std::filesystem::path(tool).parent_path());
    std::filesystem::copy_file(RAVELO_ENABLER_PATH, tool,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(0, chmod(tool.c_str(), 0755));
    std::filesystem::create_directories(platform::ResolvePath("/etc/ravelo"));
    std::filesystem::copy_file(RAVELO_RIGHTS_SEED,
                               platform::ResolvePath(platform::AuthorizationRights::kSystemPath));
  }

  CountingLauncher launcher_{platform::CreatePrivilegedLauncher(LaunchOptions())};
  RVPreferences store_{{&launcher_, nullptr}};
};

TEST_F(PreferencesWithTheToolTest, SeedingWritesOnlyTheMissingKeys) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Server Port", "9999"));
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Database Address", "db.library.example"));

  ASSERT_EQ(RVPreferences::InitResult::kReady, store_.Init());

  Runs expected;
  for (const RVPreferences::Default& entry : RVPreferences::Defaults()) {
    const std::string key = entry.key;
    if (key == "Server Port" || key == "Database Address")
      continue;
    expected.push_back({key, entry.value});
    if (key != "Client Version") {
      EXPECT_EQ(entry.value, Stored(key)) << key;
    }
  }
  if (std::string(RVPreferences::kAssistantVersion) !=
      *RVPreferences::DefaultStringForKey("Client Version"))
    expected.push_back({"Client Version", RVPreferences::kAssistantVersion});
  EXPECT_EQ(expected, launcher_.runs);
  EXPECT_EQ("9999", Stored("Server Port"));
  EXPECT_EQ("db.library.example", Stored("Database Address"));
  EXPECT_EQ(RVPreferences::kAssistantVersion, Stored("Client Version"));

  // A second assistant finds everything in place.
  launcher_.runs.clear();
  RVPreferences again({&launcher_, nullptr});
  EXPECT_EQ(RVPreferences::InitResult::kReady, again.Init());
  EXPECT_EQ(Runs(), launcher_.runs);
}

TEST_F(PreferencesWithTheToolTest, WritingTheSameValueRunsNothing) {
  EXPECT_TRUE(store_.SetString("rv1.library.example", "Server Address"));
  EXPECT_EQ("rv1.library.example", Stored("Server Address"));
  EXPECT_TRUE(store_.SetString("rv1.library.example", "Server Address"));
  EXPECT_TRUE(store_.SetInt(2351, "Server Port"));
  EXPECT_TRUE(store_.SetInt(2351, "Server Port"));
  EXPECT_EQ((Runs{{"Server Address", "rv1.library.example"}, {"Server Port", "2351"}}),
            launcher_.runs);
}

TEST_F(PreferencesWithTheToolTest, EnableAndDisableFlipBothTheRightAndClientEnabled) {
  ASSERT_TRUE(store_.SetString("0", "Client Enabled"));
  ASSERT_FALSE(store_.Enabled());

  EXPECT_TRUE(store_.SetEnabled(true));
  EXPECT_TRUE(store_.Enabled());
  EXPECT_EQ("1", Stored("Client Enabled"));

  EXPECT_TRUE(store_.SetEnabled(false));
  EXPECT_FALSE(store_.Enabled());
  EXPECT_EQ("0", Stored("Client Enabled"));
}

TEST_F(PreferencesWithTheToolTest, AFailedSwitchLeavesClientEnabledAsItWas) {
  ASSERT_TRUE(store_.SetString("0", "Client Enabled"));
  // A right without its mechanisms: the tool refuses to store it (status 5).
  platform::PlistValue broken;
  broken.Set("class", "evaluate-mechanisms");
  ASSERT_EQ(platform::RightsError::kNone,
            platform::AuthorizationRights::SetRight(RVEnabler::kRightName, broken).error);
  EXPECT_FALSE(store_.SetEnabled(true));
  EXPECT_EQ("0", Stored("Client Enabled"));

  // The tool gone from its place: nothing runs, nothing changes.
  std::filesystem::remove(platform::ResolvePath(platform::kEnablerToolPath));
  EXPECT_FALSE(store_.SetEnabled(true));
  EXPECT_EQ("0", Stored("Client Enabled"));
}

}  // namespace
