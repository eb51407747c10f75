// The assistant's window and pages on Qt's offscreen platform, with the
// test server as the database, a recording launcher in place of the enabler
// tool (it stores what the tool would), and recorded system actions. The
// touched-settings signal is delivered by hand; the end-to-end tests see it
// come over a bus.

#include "client/SetupAssistant/Desktop/RVAssistantController.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/SetupAssistant/Classes/RVDatabase.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "platform/actions/privileged_launch.h"
#include "platform/base/system_log.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_privileged_launcher.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_system_log.h"
#include "tests/client/SetupAssistant/Desktop/assistant_test_support.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using namespace assistant_test;
using setupassistant::RVConclusion;
using setupassistant::RVDBaseAddress;
using setupassistant::RVEnable;
using setupassistant::RVGroupType;
using setupassistant::RVNameDescription;

constexpr char kDomain[] = "com.halvex.ravelo";

std::optional<std::string> Stored(const std::string& key) {
  return platform::Preferences::GetString(kDomain, key);
}

class AssistantWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is the process's: each case starts without settings.
    std::filesystem::remove_all(platform::ResolvePath("/Library/Preferences"));
    std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
    EnsureApplication();
    // No bus: the signal is delivered by hand.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ravelo-test-bus", 1);
    platform::SetSystemLogForTesting(&log_);
    StoreLikeTheTool(launcher_);
  }

  void TearDown() override { platform::SetSystemLogForTesting(nullptr); }

  // Starts the database with |scenario| and the window on it (with a store
  // of its own when given), and waits on the introduction.
  void Open(const std::string& scenario, RVPreferences* preferences = nullptr) {
    server_ = StartDatabase(scenario);
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Database Timeout", "5"));
    window_ = std::make_unique<RVAssistantController>(RVAssistantController::Collaborators{
        .database = &database_,
        .preferences = preferences ? preferences : &preferences_,
        .actions = &actions_,
        .announce_touched = [this] { ++announced_; },
        .terminate = [this] { ++terminated_; },
    });
    window_->show();
    window_->Start();
    ASSERT_TRUE(WaitIdle(*window_));
  }

  // From the introduction to the name page of a new computer.
  void WalkToNamePage() {
    Next(*window_);  // database
    Next(*window_);  // connect: branch
    Next(*window_);  // group and type
    Next(*window_);  // stores the server: name
    ASSERT_EQ(RVPage::kNameDescription, window_->navigation().current());
  }

  size_t RequestsOf(const std::string& verb) const {
    const auto requests = server_->GetRequests();
    return std::count_if(requests.begin(), requests.end(),
                         [&](const auto& request) { return request.verb == verb; });
  }

  std::vector<std::string> Calls() const { return actions_.CallStrings(); }

  platform::RecordingSystemLog log_;
  platform::RecordingPrivilegedLauncher launcher_;
  platform::RecordingSystemActions actions_;
  RVPreferences preferences_{{&launcher_, nullptr}};
  RVDatabase database_;
  std::unique_ptr<test_server::TestServer> server_;
  std::unique_ptr<RVAssistantController> window_;
  int announced_ = 0;
  int terminated_ = 0;
};

TEST_F(AssistantWindowTest, WithoutTheToolTheAssistantCannotProceedAndEnds) {
  struct Case {
    platform::LaunchResult first_run;
    const char* explanation;
  };
  const Case cases[] = {
      // The tool's first run, seeding a setting, is dismissed.
      {{platform::LaunchError::kDismissed, 126, "dismissed"},
       RVPreferences::kCannotProceedExplanation},
      // No administrator could help: the tool is not installed.
      {{platform::LaunchError::kToolMissing, -1, "Cannot find the tool"},
       RVPreferences::kToolMissingExplanation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explanation);
    server_.reset();
    window_.reset();
    terminated_ = 0;
    launcher_.runs.clear();
    RVPreferences preferences({&launcher_, nullptr});
    launcher_.Script({c.first_run});
    Open(LibraryScenario(kNewComputer), &preferences);
    EXPECT_EQ(RVPreferences::kCannotProceedMessage, SheetText(*window_));
    EXPECT_EQ(c.explanation, window_->activeSheet()->informativeText().toStdString());
    EXPECT_EQ(1u, launcher_.runs.size());
    AnswerSheet(*window_, "OK");
    EXPECT_EQ(1, terminated_);
    window_.reset();  // before |preferences| goes
  }
}

TEST_F(AssistantWindowTest, TheFirstPageOffersNextOnlyAndTheTitleFollowsThePage) {
  Open(LibraryScenario(kNewComputer));
  EXPECT_EQ("Introduction", window_->titleField()->text().toStdString());
  EXPECT_FALSE(window_->previousButton()->isEnabled());
  EXPECT_TRUE(window_->nextButton()->isEnabled());
  EXPECT_FALSE(window_->progressBar()->isVisible());
  // Starting seeded the settings through the tool.
  EXPECT_EQ("2351", Stored("Server Port"));

  Next(*window_);
  EXPECT_EQ("Database Host Name", window_->titleField()->text().toStdString());
  EXPECT_TRUE(window_->previousButton()->isEnabled());
  auto* page = window_->Find<RVDBaseAddress>();
  EXPECT_EQ("127.0.0.1", page->addressField()->text().toStdString());
  EXPECT_EQ("127.0.0.1", page->addressField()->selectedText().toStdString());
}

TEST_F(AssistantWindowTest, AlertsThatKeepTheDatabasePage) {
  Open(LibraryScenario(kNewComputer));
  Next(*window_);
  auto* page = window_->Find<RVDBaseAddress>();

  page->addressField()->clear();
  Next(*window_);
  EXPECT_EQ("No database address provided.", SheetText(*window_));
  EXPECT_EQ(RVPage::kDatabaseAddress, window_->navigation().current());
  AnswerSheet(*window_, "OK");

  // Nobody listens on port 1: the connection fails and the page stays, with
  // the field selected for a correction.
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Database Port", "1"));
  page->addressField()->setText("127.0.0.1");
  Next(*window_);
  EXPECT_EQ("Unable to contact database.", SheetText(*window_));
  EXPECT_EQ("The database could not be contacted. Please review your settings.",
            window_->activeSheet()->informativeText().toStdString());
  EXPECT_EQ(RVPage::kDatabaseAddress, window_->navigation().current());
  EXPECT_EQ("127.0.0.1", page->addressField()->selectedText().toStdString());
  AnswerSheet(*window_, "OK");
  EXPECT_EQ(0, terminated_);
}

TEST_F(AssistantWindowTest, ADatabaseThatAnswersSlowlyShowsProgressAndHoldsTheButtons) {
  Open(LibraryScenario(
      kNewComputer,
      "\nverb BranchListDetail\n  reply; table branch; row string Central; end\n  delay 400\n"));
  window_->nextButton()->click();
  ASSERT_TRUE(WaitIdle(*window_));
  window_->nextButton()->click();  // connect, then the branch page loads
  bool saw_progress = false;
  const int64_t until = ravelo_test::MonotonicMs() + 10000;
  while (window_->worker()->busy() && ravelo_test::MonotonicMs() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (window_->progressBar()->isVisible()) {
      saw_progress = true;
      EXPECT_FALSE(window_->nextButton()->isEnabled());
      EXPECT_FALSE(window_->previousButton()->isEnabled());
      EXPECT_FALSE(window_->progressLabel()->text().isEmpty());
    }
  }
  ASSERT_TRUE(WaitIdle(*window_));
  EXPECT_TRUE(saw_progress);
  EXPECT_FALSE(window_->progressBar()->isVisible());
  EXPECT_TRUE(window_->nextButton()->isEnabled());
  EXPECT_EQ(RVPage::kBranch, window_->navigation().current());
}

TEST_F(AssistantWindowTest, TheNamePageChecksTheNameAndRegistersOnce) {
  Open(LibraryScenario(kNewComputer));
  WalkToNamePage();
  EXPECT_EQ("127.0.0.1", Stored("Server Address"));
  EXPECT_EQ("2351", Stored("Server Port"));
  EXPECT_EQ(1, announced_);
  auto* page = window_->Find<RVNameDescription>();

  struct Case {
    const char* name;
    const char* alert;
  };
  for (const Case& c : {Case{"", "No computer display name provided."},
                        Case{"   ", "No computer display name provided."},
                        Case{"Reading Room PC 2", "Computer display name taken."}}) {
    page->nameField()->setText(c.name);
    Next(*window_);
    EXPECT_EQ(c.alert, SheetText(*window_));
    EXPECT_EQ(RVPage::kNameDescription, window_->navigation().current());
    EXPECT_EQ(c.name, page->nameField()->selectedText().toStdString());
    AnswerSheet(*window_, "OK");
  }
  EXPECT_EQ(0u, RequestsOf("ComputerInsert"));

  page->nameField()->setText("Reading Room PC 1");
  page->descriptionField()->setText("By the window");
  Next(*window_);
  EXPECT_EQ("", SheetText(*window_));
  EXPECT_EQ(RVPage::kEnable, window_->navigation().current());
  const auto requests = server_->GetRequests();
  auto insert = std::find_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.verb == "ComputerInsert"; });
  ASSERT_NE(requests.end(), insert);
  EXPECT_NE(std::string::npos, insert->ToText().find("\"By the window\""));
  EXPECT_NE(std::string::npos, insert->ToText().find("\"Reading Room PC 1\""));

  // Back and Next again: neither a second registration nor a name check,
  // which would now find the name taken by this very computer.
  const size_t checks = RequestsOf("ComputerDisplayNameCheck");
  Back(*window_);
  EXPECT_EQ(RVPage::kNameDescription, window_->navigation().current());
  Next(*window_);
  EXPECT_EQ(RVPage::kEnable, window_->navigation().current());
  EXPECT_EQ(1u, RequestsOf("ComputerInsert"));
  EXPECT_EQ(checks, RequestsOf("ComputerDisplayNameCheck"));
}

TEST_F(AssistantWindowTest, ARegisteredComputerSkipsToEnablingAndBackLeadsToTheDatabasePage) {
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Server Port", "4000"));
  Open(LibraryScenario(kRegisteredComputer));
  Next(*window_);
  Next(*window_);
  EXPECT_EQ("Computer already in database.", SheetText(*window_));
  EXPECT_EQ(RVPage::kEnable, window_->navigation().current());
  EXPECT_EQ("127.0.0.3", Stored("Server Address"));
  EXPECT_EQ("4000", Stored("Server Port"));
  EXPECT_EQ(1, announced_);
  AnswerSheet(*window_, "OK");

  Back(*window_);
  EXPECT_EQ(RVPage::kDatabaseAddress, window_->navigation().current());
  EXPECT_EQ(0u, RequestsOf("BranchListDetail"));
  EXPECT_EQ(0u, RequestsOf("ComputerInsert"));
}

TEST_F(AssistantWindowTest, TwoRecordsForTheComputerAreNotFatalAndTakeTheSkip) {
  Open(LibraryScenario(R"(
verb ComputerGet
  reply; table display_name computer_type branch computer_group ravelo_server; row string "A" string "T" string "Central" string "Adults" string "127.0.0.4"; row string "B" string "T" string "Central" string "Adults" string "127.0.0.5"; end
)"));
  Next(*window_);
  Next(*window_);
  EXPECT_EQ("Computer already in database.", SheetText(*window_));
  EXPECT_EQ(RVPage::kEnable, window_->navigation().current());
  EXPECT_EQ("127.0.0.4", Stored("Server Address"));
  AnswerSheet(*window_, "OK");
  EXPECT_EQ(0, terminated_);
}

TEST_F(AssistantWindowTest, FatalAlertsEndTheAssistantAfterOneAlert) {
  struct Case {
    const char* name;
    std::string scenario;
    int nexts;  // from the introduction
    const char* alert;
  };
  // Riverside has groups but no types; a database that stops answering
  // after the connection loses the branches.
  const Case cases[] = {
      {"no branches",
       LibraryScenario(kNewComputer, "\nverb BranchListDetail\n  reply; table branch; end\n"), 2,
       "No branches in database."},
      {"no groups",
       LibraryScenario(
           kNewComputer,
           "\nverb ComputerGroupListDetail\n  reply; table computer_group branch; end\n"),
       3, "No computer groups in database."},
      {"no types",
       LibraryScenario(kNewComputer,
                       "\nverb ComputerTypeListDetail\n  reply; table computer_type branch; end\n"),
       3, "No computer types in database."},
      {"database lost",
       LibraryScenario(kNewComputer, "\nverb BranchListDetail\n  error \"Database offline.\"\n"), 2,
       "Unable to contact database."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    window_.reset();
    terminated_ = 0;
    Open(c.scenario);
    for (int i = 0; i < c.nexts; ++i)
      Next(*window_);
    EXPECT_EQ(c.alert, SheetText(*window_));
    EXPECT_EQ(QMessageBox::Critical, window_->activeSheet()->icon());
    EXPECT_EQ(0, terminated_);
    AnswerSheet(*window_, "OK");
    // Nothing was touched: no restart is offered, the assistant ends.
    EXPECT_EQ(1, terminated_);
    EXPECT_EQ("", SheetText(*window_));
  }
}

TEST_F(AssistantWindowTest, AFailedRegistrationIsFatalAndStillOffersTheRestart) {
  Open(LibraryScenario(kNewComputer, "\nverb ComputerInsert\n  error \"Insert refused.\"\n"));
  WalkToNamePage();
  window_->touchedSettingsSignal();
  window_->Find<RVNameDescription>()->nameField()->setText("Reading Room PC 1");
  Next(*window_);
  EXPECT_EQ("Unable to contact database.", SheetText(*window_));
  const std::vector<std::string> logged = log_.texts();
  EXPECT_EQ(1, std::count(logged.begin(), logged.end(), "Should terminate!"));
  AnswerSheet(*window_, "OK");
  // The fatal alert's quit goes through the one quit path: a setting was
  // written, so the restart sheet comes, and no other alert.
  EXPECT_EQ(RVAssistantController::kRestartMessage, SheetText(*window_));
  EXPECT_EQ(0, terminated_);
}

TEST_F(AssistantWindowTest, EnablingThatTheToolDoesNotConfirmShowsAnAlertAndChangesNothing) {
  Open(LibraryScenario(kRegisteredComputer));
  Next(*window_);
  Next(*window_);
  AnswerSheet(*window_, "OK");
  auto* page = window_->Find<RVEnable>();
  EXPECT_EQ(RVEnable::kEnableTitle, page->enableButton()->text().toStdString());
  EXPECT_EQ(RVEnable::kDisabledStatus, page->statusField()->text().toStdString());
  launcher_.runs.clear();
  page->enableButton()->click();
  ASSERT_TRUE(WaitIdle(*window_));
  // The recording launcher switches no right, so the switch is not
  // confirmed and "Client Enabled" is not written.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"enable"}}), launcher_.runs);
  EXPECT_EQ("Could not enable the Ravelo Client", SheetText(*window_));
  EXPECT_EQ("An unknown error occurred", window_->activeSheet()->informativeText().toStdString());
  AnswerSheet(*window_, "OK");
  EXPECT_EQ("0", Stored("Client Enabled"));
  EXPECT_EQ(RVEnable::kEnableTitle, page->enableButton()->text().toStdString());
}

TEST_F(AssistantWindowTest, TheConclusionSummarisesTheRecordAndDoneQuitsWithoutChanges) {
  Open(LibraryScenario(kRegisteredComputer));
  Next(*window_);
  Next(*window_);
  AnswerSheet(*window_, "OK");
  Next(*window_);
  ASSERT_EQ(RVPage::kConclusion, window_->navigation().current());
  EXPECT_EQ((std::vector<QString>{"127.0.0.3", "Riverside", "Adults", "Catalogue", "Lobby PC"}),
            window_->Find<RVConclusion>()->summaryValues());
  EXPECT_EQ("Done", window_->nextButton()->text().toStdString());
  EXPECT_FALSE(window_->previousButton()->isEnabled());
  // The touched-settings signal never came (no bus here): Done quits at
  // once.
  window_->nextButton()->click();
  EXPECT_EQ(1, terminated_);
  EXPECT_EQ("", SheetText(*window_));
  EXPECT_TRUE(Calls().empty());
}

// Every way out offers the restart once a setting was touched; Cancel keeps
// the assistant; Restart asks the system and ends it.
TEST_F(AssistantWindowTest, EveryWayOutOffersTheRestart) {
  struct Case {
    const char* name;
    std::function<void(RVAssistantController&)> quit;
  };
  const Case cases[] = {
      {"close", [](RVAssistantController& w) { w.close(); }},
      {"shortcut",
       [](RVAssistantController& w) {
         for (QAction* action : w.findChildren<QAction*>()) {
           if (action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)))
             action->trigger();
         }
       }},
      {"request", [](RVAssistantController& w) { w.RequestQuit(); }},
  };
  Open(LibraryScenario(kNewComputer));
  window_->touchedSettingsSignal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.quit(*window_);
    ASSERT_TRUE(WaitIdle(*window_));
    EXPECT_EQ(RVAssistantController::kRestartMessage, SheetText(*window_));
    EXPECT_EQ(RVAssistantController::kRestartExplanation,
              window_->activeSheet()->informativeText().toStdString());
    AnswerSheet(*window_, "Cancel");
    EXPECT_EQ(0, terminated_);
    EXPECT_TRUE(window_->isVisible());
  }
  EXPECT_TRUE(Calls().empty());
  window_->close();
  AnswerSheet(*window_, "Restart");
  EXPECT_EQ((std::vector<std::string>{"RequestRestart()"}), Calls());
  EXPECT_EQ(1, terminated_);
}

TEST_F(AssistantWindowTest, ARefusedRestartIsSaidAndTheAssistantEnds) {
  actions_.SetResult("RequestRestart", false);
  Open(LibraryScenario(kNewComputer));
  window_->touchedSettingsSignal();
  window_->RequestQuit();
  AnswerSheet(*window_, "Restart");
  EXPECT_EQ(RVAssistantController::kRestartFailed.message, SheetText(*window_));
  EXPECT_EQ(0, terminated_);
  AnswerSheet(*window_, "OK");
  EXPECT_EQ(1, terminated_);
  EXPECT_EQ((std::vector<std::string>{"RequestRestart()"}), Calls());
}

// Once registered, going back and choosing again can point the daemon at no
// other server than the record's: each page shows what it stored, and
// another branch or group is refused with an alert that restores the
// registered choice.
TEST_F(AssistantWindowTest, GoingBackAfterRegisteringKeepsTheRegisteredChoice) {
  Open(LibraryScenario(kNewComputer, kRiversideServed));
  Next(*window_);  // database
  Next(*window_);  // connect: branch
  Next(*window_);  // group and type
  auto* groupType = window_->Find<RVGroupType>();
  groupType->groupPopup()->setCurrentText("Children");
  groupType->typePopup()->setCurrentText("Catalogue");
  Next(*window_);  // stores Central's server: name
  window_->Find<RVNameDescription>()->nameField()->setText("Reading Room PC 1");
  Next(*window_);  // registers: enable
  ASSERT_EQ(RVPage::kEnable, window_->navigation().current());
  ASSERT_EQ("127.0.0.1", Stored("Server Address"));

  Back(*window_);
  Back(*window_);
  // The group page shows what it stored.
  ASSERT_EQ(RVPage::kGroupType, window_->navigation().current());
  EXPECT_EQ("Children", groupType->groupString().toStdString());
  EXPECT_EQ("Catalogue", groupType->typeString().toStdString());
  Back(*window_);
  ASSERT_EQ(RVPage::kBranch, window_->navigation().current());
  QComboBox* branch = window_->Find<setupassistant::RVBranch>()->branchPopup();
  EXPECT_EQ("Central", branch->currentText().toStdString());

  branch->setCurrentText("Riverside");
  Next(*window_);
  EXPECT_EQ("Computer already registered.", SheetText(*window_));
  EXPECT_EQ(RVPage::kBranch, window_->navigation().current());
  EXPECT_EQ("Central", branch->currentText().toStdString());
  AnswerSheet(*window_, "OK");

  Next(*window_);  // group and type, as stored
  groupType->groupPopup()->setCurrentText("Adults");
  Next(*window_);
  EXPECT_EQ("Computer already registered.", SheetText(*window_));
  EXPECT_EQ(RVPage::kGroupType, window_->navigation().current());
  EXPECT_EQ("Children", groupType->groupString().toStdString());
  AnswerSheet(*window_, "OK");

  Next(*window_);  // name
  Next(*window_);  // enable
  Next(*window_);  // conclusion
  EXPECT_EQ(RVPage::kConclusion, window_->navigation().current());
  EXPECT_EQ("127.0.0.1", Stored("Server Address"));
  EXPECT_EQ("127.0.0.1", window_->Find<RVConclusion>()->summaryValues().at(0).toStdString());
  EXPECT_EQ(1u, RequestsOf("ComputerInsert"));
  const auto requests = server_->GetRequests();
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const auto& request) {
    return request.verb == "BranchGet" && request.ToText().find("Riverside") != std::string::npos;
  }));
  EXPECT_EQ(0, terminated_);
}

// After a fatal alert and Cancel on the restart sheet, nothing reaches the
// database any more: the pages and Back are disabled, Next only quits, and
// a line says why.
TEST_F(AssistantWindowTest, AfterAFatalAlertAndCancelOnlyQuittingIsLeft) {
  Open(LibraryScenario(kNewComputer, "\nverb ComputerInsert\n  error \"Insert refused.\"\n"));
  WalkToNamePage();
  window_->touchedSettingsSignal();
  window_->Find<RVNameDescription>()->nameField()->setText("Reading Room PC 1");
  Next(*window_);
  ASSERT_EQ("Unable to contact database.", SheetText(*window_));
  AnswerSheet(*window_, "OK");
  ASSERT_EQ(RVAssistantController::kRestartMessage, SheetText(*window_));
  AnswerSheet(*window_, "Cancel");
  const size_t asked = server_->GetRequests().size();

  // Next does no work: it asks to quit again.
  Next(*window_);
  EXPECT_EQ(asked, server_->GetRequests().size());
  EXPECT_EQ(1u, RequestsOf("ComputerInsert"));
  EXPECT_EQ(RVAssistantController::kRestartMessage, SheetText(*window_));
  AnswerSheet(*window_, "Cancel");

  EXPECT_FALSE(window_->previousButton()->isEnabled());
  window_->previousButton()->click();
  ASSERT_TRUE(WaitIdle(*window_));
  EXPECT_EQ(RVPage::kNameDescription, window_->navigation().current());
  EXPECT_FALSE(window_->Find<RVNameDescription>()->nameField()->isEnabled());
  EXPECT_TRUE(window_->nextButton()->isEnabled());
  EXPECT_EQ("Quit", window_->nextButton()->text().toStdString());
  auto* notice = window_->findChild<QLabel*>("stoppedNotice");
  ASSERT_NE(nullptr, notice);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(RVAssistantController::kStoppedNotice, notice->text().toStdString());

  Next(*window_);
  AnswerSheet(*window_, "Restart");
  EXPECT_EQ(asked, server_->GetRequests().size());
  EXPECT_EQ((std::vector<std::string>{"RequestRestart()"}), Calls());
  EXPECT_EQ(1, terminated_);
}

// The enable page shows the right as it reads after every click, whether or
// not "Client Enabled" changed (and so whether or not a write was
// announced): "Enable Ravelo" never disables.
TEST_F(AssistantWindowTest, TheEnablePageShowsTheRightAfterEveryClick) {
  InstallToolAndRights();
  // "Client Enabled" says enabled, the right says otherwise.
  ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Client Enabled", "1"));
  ActLikeTheTool(launcher_);
  Open(LibraryScenario(kRegisteredComputer));
  Next(*window_);
  Next(*window_);
  AnswerSheet(*window_, "OK");
  auto* page = window_->Find<RVEnable>();
  ASSERT_FALSE(preferences_.Enabled());
  EXPECT_EQ(RVEnable::kEnableTitle, page->enableButton()->text().toStdString());

  for (bool enabled : {true, false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    launcher_.runs.clear();
    page->enableButton()->click();
    ASSERT_TRUE(WaitIdle(*window_));
    EXPECT_EQ("", SheetText(*window_));
    EXPECT_EQ(enabled, preferences_.Enabled());
    EXPECT_EQ(enabled ? "1" : "0", Stored("Client Enabled"));
    ASSERT_FALSE(launcher_.runs.empty());
    EXPECT_EQ((std::vector<std::string>{enabled ? "enable" : "disable"}), launcher_.runs.front());
    EXPECT_EQ(enabled ? RVEnable::kDisableTitle : RVEnable::kEnableTitle,
              page->enableButton()->text().toStdString());
    EXPECT_EQ(enabled ? RVEnable::kEnabledStatus : RVEnable::kDisabledStatus,
              page->statusField()->text().toStdString());
  }
}

}  // namespace
