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
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/SetupAssistant/Classes/RVDatabase.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "client/SetupAssistant/Desktop/RVAssistantController.h"
#include "platform/preferences.h"
#include "platform/privileged_launch.h"
#include "platform/recording_system_actions.h"
#include "tests/client/SetupAssistant/Desktop/assistant_test_support.h"
#include "tests/support/test_root.h"
#include "tests/support/xvfb_display.h"
#include "tools/test_server/test_server.h"

namespace {

using namespace assistant_test;

class AssistantScreenshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(display_.Start(1000, 680, &error)) << error;
    setenv("DISPLAY", display_.display().c_str(), 1);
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

  ravelo_test::XvfbDisplay display_;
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

}  // namespace
