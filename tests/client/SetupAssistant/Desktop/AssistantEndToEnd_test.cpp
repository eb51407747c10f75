// The assistant end to end: the window on Qt's offscreen platform, the test
// server as the database, the real enabler tool (installed at its fixed path
// under the test's root and run as root: directly when the test is root,
// else in a user namespace), and a private system bus on which the tool and
// the assistant announce the settings they write and the window observes
// them. Both roads end in the restart request, recorded.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/SetupAssistant/Classes/RVDatabase.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "client/SetupAssistant/Desktop/RVAssistantController.h"
#include "platform/actions/privileged_launch.h"
#include "platform/base/path_root.h"
#include "platform/bus/bus_signal.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_system_actions.h"
#include "tests/client/SetupAssistant/Desktop/assistant_test_support.h"
#include "tests/support/private_bus.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using namespace assistant_test;
using setupassistant::RVConclusion;
using setupassistant::RVEnable;
using setupassistant::RVNameDescription;

constexpr char kDomain[] = "com.halvex.ravelo";

std::optional<std::string> Stored(const std::string& key) {
  return platform::Preferences::GetString(kDomain, key);
}

// Runs the event loop until |done| holds (real time: a bus and a tool).
bool WaitFor(const std::function<bool()>& done, int64_t limit_ms = 15000) {
  const int64_t until = ravelo_test::MonotonicMs() + limit_ms;
  while (!done()) {
    if (ravelo_test::MonotonicMs() > until)
      return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class AssistantEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_FALSE(bus_.address().empty()) << "no private bus";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    std::filesystem::remove_all(platform::ResolvePath("/Library/Preferences"));
    InstallToolAndRights();
    // Every setting in place but the server's, as on a computer where the
    // package seeded them: only what the assistant decides is written.
    for (const RVPreferences::Default& entry : RVPreferences::Defaults())
      ASSERT_TRUE(platform::Preferences::SetString(kDomain, entry.key, entry.value));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Version",
                                                 RVPreferences::kAssistantVersion));
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Database Timeout", "5"));
  }

  void Open(const std::string& scenario) {
    server_ = StartDatabase(scenario);
    window_ = std::make_unique<RVAssistantController>(RVAssistantController::Collaborators{
        .database = &database_,
        .preferences = &preferences_,
        .actions = &actions_,
        .announce_touched =
            [] {
              EXPECT_EQ(platform::BusSignalError::kNone,
                        platform::PostSystemBusSignal(platform::kTouchedSettingsSignal).error);
            },
        .terminate = [this] { ++terminated_; },
    });
    ASSERT_TRUE(window_->observingSettings());
    window_->show();
    window_->Start();
    ASSERT_TRUE(WaitIdle(*window_));
  }

  // Enables the client on the enable page and waits for the announcement of
  // "Client Enabled" to turn the page's texts.
  void EnableTheClient() {
    auto* page = window_->Find<RVEnable>();
    ASSERT_EQ(RVEnable::kEnableTitle, page->enableButton()->text().toStdString());
    page->enableButton()->click();
    ASSERT_TRUE(WaitIdle(*window_));
    EXPECT_EQ("", SheetText(*window_));
    EXPECT_TRUE(WaitFor(
        [&] { return page->enableButton()->text().toStdString() == RVEnable::kDisableTitle; }));
    EXPECT_EQ(RVEnable::kEnabledStatus, page->statusField()->text().toStdString());
    EXPECT_EQ("1", Stored("Client Enabled"));
    EXPECT_TRUE(preferences_.Enabled());
  }

  // From the conclusion: Done, the restart sheet, Restart.
  void FinishWithTheRestart() {
    ASSERT_EQ(RVPage::kConclusion, window_->navigation().current());
    ASSERT_EQ("Done", window_->nextButton()->text().toStdString());
    window_->nextButton()->click();
    ASSERT_TRUE(WaitIdle(*window_));
    ASSERT_EQ(RVAssistantController::kRestartMessage, SheetText(*window_));
    EXPECT_EQ(0, terminated_);
    AnswerSheet(*window_, "Restart");
    EXPECT_EQ((std::vector<std::string>{"RequestRestart()"}), actions_.CallStrings());
    EXPECT_EQ(1, terminated_);
  }

  ravelo_test::PrivateSystemBus bus_;
  std::unique_ptr<platform::PrivilegedLauncher> launcher_ =
      platform::CreatePrivilegedLauncher(RootLaunchOptions());
  platform::RecordingSystemActions actions_;
  RVPreferences preferences_{{launcher_.get(), nullptr}};
  RVDatabase database_;
  std::unique_ptr<test_server::TestServer> server_;
  std::unique_ptr<RVAssistantController> window_;
  int terminated_ = 0;
};

TEST_F(AssistantEndToEndTest, ANewComputerIsRegisteredEnabledAndRestarted) {
  Open(LibraryScenario(kNewComputer));
  EXPECT_FALSE(window_->touchedSettings());

  Next(*window_);  // database
  Next(*window_);  // connects; not registered: branches
  ASSERT_EQ(RVPage::kBranch, window_->navigation().current());
  EXPECT_EQ("Central", window_->Find<setupassistant::RVBranch>()->branchString().toStdString());
  Next(*window_);  // groups and types of Central
  ASSERT_EQ(RVPage::kGroupType, window_->navigation().current());
  EXPECT_EQ(2, window_->Find<setupassistant::RVGroupType>()->groupPopup()->count());
  Next(*window_);  // the tool stores the group's server and its port
  ASSERT_EQ(RVPage::kNameDescription, window_->navigation().current());
  EXPECT_EQ("127.0.0.1", Stored("Server Address"));
  EXPECT_EQ("2351", Stored("Server Port"));
  EXPECT_TRUE(WaitFor([&] { return window_->touchedSettings(); }));

  auto* name = window_->Find<RVNameDescription>();
  name->nameField()->setText("Reading Room PC 1");
  name->descriptionField()->setText("Reading room, by the window");
  Next(*window_);
  ASSERT_EQ(RVPage::kEnable, window_->navigation().current());
  EnableTheClient();

  Next(*window_);
  EXPECT_EQ((std::vector<QString>{"127.0.0.1", "Central", "Adults", "Public Internet",
                                  "Reading Room PC 1"}),
            window_->Find<RVConclusion>()->summaryValues());
  FinishWithTheRestart();
}

TEST_F(AssistantEndToEndTest, ARegisteredComputerTakesTheShortRoadAndIsRestarted) {
  Open(LibraryScenario(kRegisteredComputer));
  Next(*window_);
  Next(*window_);
  ASSERT_EQ("Computer already in database.", SheetText(*window_));
  ASSERT_EQ(RVPage::kEnable, window_->navigation().current());
  EXPECT_EQ("127.0.0.3", Stored("Server Address"));
  EXPECT_EQ("2351", Stored("Server Port"));
  EXPECT_TRUE(WaitFor([&] { return window_->touchedSettings(); }));
  AnswerSheet(*window_, "OK");
  EnableTheClient();

  // Back leads to the database page, and Next skips past the registration
  // pages again.
  Back(*window_);
  ASSERT_EQ(RVPage::kDatabaseAddress, window_->navigation().current());
  Next(*window_);
  EXPECT_EQ("Computer already in database.", SheetText(*window_));
  AnswerSheet(*window_, "OK");
  ASSERT_EQ(RVPage::kEnable, window_->navigation().current());
  for (const auto& request : server_->GetRequests())
    EXPECT_NE("ComputerInsert", request.verb);

  Next(*window_);
  EXPECT_EQ((std::vector<QString>{"127.0.0.3", "Riverside", "Adults", "Catalogue", "Lobby PC"}),
            window_->Find<RVConclusion>()->summaryValues());
  FinishWithTheRestart();
}

}  // namespace
