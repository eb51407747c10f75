// Screenshots of the assistant under a virtual X server: every page, an
// alert and the restart sheet, as a person would see them. The test checks
// that each shot shows a drawn window; the pictures are for looking at.
// They are written to RAVELO_SCREENSHOT_DIR when it is set, else to a
// scratch folder under the test's root.

#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/SetupAssistant/Classes/RVDatabase.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "client/SetupAssistant/Desktop/RVAssistantController.h"
#include "platform/actions/privileged_launch.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_privileged_launcher.h"
#include "platform/testing/recording_system_actions.h"
#include "tests/client/SetupAssistant/Desktop/assistant_test_support.h"
#include "tests/support/test_root.h"
#include "tests/support/xvfb_display.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using namespace assistant_test;

class AssistantScreenshotsTest : public ::testing::Test {
 protected:
  // One display for the process: the application connects to it once, and
  // a display that went away under it would end the process.
  static void SetUpTestSuite() {
    display_ = new ravelo_test::XvfbDisplay;
    std::string error;
    if (!display_->Start(1000, 680, &error)) {
      display_error_ = new std::string(error);
      return;
    }
    setenv("DISPLAY", display_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(nullptr, display_error_) << *display_error_;
    // The root is the process's: each case starts without settings.
    std::filesystem::remove_all(platform::ResolvePath("/Library/Preferences"));
    std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ravelo-test-bus", 1);
    EnsureApplication();
    const char* dir = getenv("RAVELO_SCREENSHOT_DIR");
    dir_ = dir && *dir ? dir : ravelo_test::MakeScratchDir();
    StoreLikeTheTool(launcher_);
  }

  // The screen around the window (and its sheet, which Qt centres on it).
  void Shoot(const std::string& name) {
    QTest::qWait(150);
    QApplication::processEvents();
    const QRect frame = window_->frameGeometry().adjusted(-20, -20, 20, 20);
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                             .toImage();
    ASSERT_FALSE(image.isNull()) << name;
    // A drawn window has many colours; a black or blank screen has one.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
      for (int x = 0; x < image.width(); x += 7)
        colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20) << name;
    const std::string path = dir_ + "/assistant-" + name + ".png";
    EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
  }

  // Starts the database with |scenario| and a new window on it, with
  // |preferences| or the fixture's store, and waits on the introduction.
  void OpenWindow(const std::string& scenario, RVPreferences* preferences = nullptr) {
    window_.reset();
    server_ = StartDatabase(scenario);
    window_ = std::make_unique<RVAssistantController>(RVAssistantController::Collaborators{
        .database = &database_,
        .preferences = preferences ? preferences : &preferences_,
        .actions = &actions_,
        .announce_touched = [] {},
        .terminate = [] {},
    });
    window_->move(100, 60);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->Start();
    ASSERT_TRUE(WaitIdle(*window_));
  }

  // The alert shown now fits the window, and its explanation takes a few
  // lines, not a narrow column of many.
  void ExpectFitted(const std::string& name) {
    QMessageBox* sheet = window_->activeSheet();
    ASSERT_TRUE(sheet && sheet->isVisible()) << name;
    EXPECT_LE(sheet->frameGeometry().width(), window_->width()) << name;
    auto* explanation = sheet->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(nullptr, explanation) << name;
    const int lines = explanation->height() / explanation->fontMetrics().lineSpacing();
    EXPECT_LE(lines, 5) << name << ": " << sheet->width() << " px wide";
  }

  static inline ravelo_test::XvfbDisplay* display_ = nullptr;
  static inline std::string* display_error_ = nullptr;
  std::string dir_;
  platform::RecordingPrivilegedLauncher launcher_;
  platform::RecordingSystemActions actions_;
  RVPreferences preferences_{{&launcher_, nullptr}};
  RVDatabase database_;
  std::unique_ptr<test_server::TestServer> server_;
  std::unique_ptr<RVAssistantController> window_;
};

TEST_F(AssistantScreenshotsTest, EveryPageAnAlertAndTheRestartSheet) {
  server_ = StartDatabase(LibraryScenario(kNewComputer));
  window_ = std::make_unique<RVAssistantController>(RVAssistantController::Collaborators{
      .database = &database_,
      .preferences = &preferences_,
      .actions = &actions_,
      .announce_touched = [] {},
      .terminate = [] {},
  });
  window_->move(100, 60);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  window_->Start();
  ASSERT_TRUE(WaitIdle(*window_));

  Shoot("1-introduction");
  Next(*window_);
  Shoot("2-database");
  Next(*window_);
  Shoot("3-branch");
  Next(*window_);
  Shoot("4-group-type");
  Next(*window_);
  auto* name = window_->Find<setupassistant::RVNameDescription>();
  name->nameField()->setText("Reading Room PC 2");
  name->descriptionField()->setText("Reading room, by the window");
  Next(*window_);
  ASSERT_EQ("Computer display name taken.", SheetText(*window_));
  Shoot("5-name-taken-alert");
  AnswerSheet(*window_, "OK");
  name->nameField()->setText("Reading Room PC 1");
  Shoot("6-name-description");
  Next(*window_);
  Shoot("7-enable");
  Next(*window_);
  Shoot("8-conclusion");
  window_->touchedSettingsSignal();
  window_->nextButton()->click();
  ASSERT_EQ(RVAssistantController::kRestartMessage, SheetText(*window_));
  Shoot("9-restart-sheet");
  AnswerSheet(*window_, "Cancel");
}

// The alerts, the window stopped by a fatal one, and the enable page before
// and after its button.
TEST_F(AssistantScreenshotsTest, TheAlertsAndTheEnablePage) {
  InstallToolAndRights();
  ActLikeTheTool(launcher_);

  // No tool: the store's first run finds nothing installed.
  {
    platform::RecordingPrivilegedLauncher missing;
    missing.Script({{platform::LaunchError::kToolMissing, -1, "Cannot find the tool"}});
    RVPreferences without_tool({&missing, nullptr});
    OpenWindow(LibraryScenario(kNewComputer), &without_tool);
    ASSERT_EQ(RVPreferences::kCannotProceedMessage, SheetText(*window_));
    ExpectFitted("tool missing");
    Shoot("alert-1-tool-missing");
    window_.reset();
  }

  OpenWindow(LibraryScenario(kNewComputer, kRiversideServed));
  Next(*window_);
  window_->Find<setupassistant::RVDBaseAddress>()->addressField()->setText("    ");
  Next(*window_);
  ASSERT_EQ("No database address provided.", SheetText(*window_));
  ExpectFitted("no address");
  Shoot("alert-2-blank-address");
  AnswerSheet(*window_, "OK");
  window_->Find<setupassistant::RVDBaseAddress>()->addressField()->setText("127.0.0.1");
  Next(*window_);
  Next(*window_);
  Next(*window_);
  window_->Find<setupassistant::RVNameDescription>()->nameField()->clear();
  Shoot("name-page-hints");
  window_->Find<setupassistant::RVNameDescription>()->nameField()->setText("Reading Room PC 1");
  Next(*window_);
  ASSERT_EQ(RVPage::kEnable, window_->navigation().current());
  Shoot("enable-1-disabled");
  auto* enable = window_->Find<setupassistant::RVEnable>();
  enable->enableButton()->click();
  ASSERT_TRUE(WaitIdle(*window_));
  ASSERT_EQ(setupassistant::RVEnable::kDisableTitle, enable->enableButton()->text().toStdString());
  Shoot("enable-2-enabled");
  enable->enableButton()->click();
  ASSERT_TRUE(WaitIdle(*window_));
  ASSERT_EQ(setupassistant::RVEnable::kEnableTitle, enable->enableButton()->text().toStdString());
  Shoot("enable-3-disabled-again");

  Back(*window_);
  Back(*window_);
  Back(*window_);
  window_->Find<setupassistant::RVBranch>()->branchPopup()->setCurrentText("Riverside");
  Next(*window_);
  ASSERT_EQ("Computer already registered.", SheetText(*window_));
  ExpectFitted("choice registered");
  Shoot("alert-3-choice-registered");
  AnswerSheet(*window_, "OK");

  OpenWindow(LibraryScenario(kRegisteredComputer));
  Next(*window_);
  Next(*window_);
  ASSERT_EQ("Computer already in database.", SheetText(*window_));
  ExpectFitted("already in database");
  Shoot("alert-4-already-in-database");
  AnswerSheet(*window_, "OK");

  OpenWindow(LibraryScenario(
      kNewComputer, "\nverb ComputerTypeListDetail\n  reply; table computer_type branch; end\n"));
  window_->touchedSettingsSignal();
  Next(*window_);
  Next(*window_);
  Next(*window_);
  ASSERT_EQ("No computer types in database.", SheetText(*window_));
  ExpectFitted("no types");
  Shoot("alert-5-fatal");
  AnswerSheet(*window_, "OK");
  ASSERT_EQ(RVAssistantController::kRestartMessage, SheetText(*window_));
  ExpectFitted("restart");
  AnswerSheet(*window_, "Cancel");
  Shoot("stopped-after-fatal");
}

}  // namespace
