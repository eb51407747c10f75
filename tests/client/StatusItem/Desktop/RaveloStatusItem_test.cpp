// The RaveloStatusItem program itself, against the ravelo-status-port
// stand-in on this test's temporary root: it will not start while the client
// is disabled, quits for a session without limit, and on a virtual X display
// shows the session's time and pie (the screenshot is checked, and kept when
// RAVELO_STATUSITEM_SCREENSHOT names a file).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/plist/preferences.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tests/support/xvfb_display.h"

namespace {

using ravelo_test::ProgramProcess;

constexpr char kItemBinary[] = RAVELO_STATUSITEM_BINARY;
constexpr char kPortBinary[] = RAVELO_STATUS_PORT_BINARY;
constexpr int64_t kWaitMs = 15000;

class RaveloStatusItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_dir_ = ravelo_test::MakeScratchDir();
    chmod(runtime_dir_.c_str(), 0700);
  }

  static void EnableClient(const std::string& value) {
    ASSERT_TRUE(platform::Preferences::SetString("com.halvex.ravelo", "Client Enabled", value));
  }

  // Starts the stand-in port with |replies| and waits until it serves.
  void StartPort(const std::vector<std::string>& replies) {
    std::vector<std::string> args = {"--print"};
    for (const std::string& text : replies) {
      args.push_back("--reply");
      args.push_back(text);
    }
    ASSERT_TRUE(port_.Start(kPortBinary, args));
    ASSERT_TRUE(port_.WaitForLine("ready", kWaitMs)) << port_.Err();
  }

  // The item's environment: this test's root (inherited), a platform, and
  // nothing of the host's desktop session (its bus, its runtime folder).
  std::map<std::string, std::string> ItemEnvironment(const std::string& platform,
                                                     const std::string& display) {
    return {{"QT_QPA_PLATFORM", platform},
            {"DISPLAY", display},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_RUNTIME_DIR", runtime_dir_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime_dir_ + "/no-bus"}};
  }

  std::string runtime_dir_;
  ProgramProcess port_;
  ProgramProcess item_;
};

TEST_F(RaveloStatusItemTest, DisabledClientExitsWithOneAndShowsNothing) {
  for (const char* setting : {"", "0"}) {
    if (*setting)
      EnableClient(setting);
    ProgramProcess item;
    ASSERT_TRUE(item.Start(kItemBinary, {}, ItemEnvironment("offscreen", "")));
    EXPECT_EQ(item.WaitForExit(kWaitMs), 1) << "Client Enabled '" << setting << "'";
  }
}

TEST_F(RaveloStatusItemTest, UnlimitedSessionEndsTheProgramWithOne) {
  EnableClient("1");
  StartPort({"fields 01:00:00 100 0 0 1"});
  ASSERT_TRUE(item_.Start(kItemBinary, {}, ItemEnvironment("offscreen", "")));
  EXPECT_EQ(item_.WaitForExit(kWaitMs), 1) << item_.Err();
  EXPECT_TRUE(port_.WaitForLine("request 0", kWaitMs));
}

TEST_F(RaveloStatusItemTest, BadRepliesAreReportedAndPollingGoesOn) {
  EnableClient("1");
  // The empty reply is the idle one: nothing is reported for it, and it
  // reads, so the unreadable reply after it is reported again.
  StartPort(
      {"empty", "fields 00:45:12 60", "empty", "bytes ff", "close", "fields 00:45:12 60 0 0 0"});
  ASSERT_TRUE(item_.Start(kItemBinary, {}, ItemEnvironment("offscreen", "")));
  // The good reply at the sixth tick puts the item up, and the daemon is
  // told once.
  ASSERT_TRUE(port_.WaitForLine("request 1", kWaitMs)) << item_.Err();
  EXPECT_EQ(item_.WaitForExit(500), -1) << "still running";
  item_.Terminate();
  item_.WaitForExit(kWaitMs);
  for (const char* report : {"Response from daemon had too few data fields.",
                             "Could not extract response string from data.",
                             "Failed to send a request to the daemon."}) {
    EXPECT_NE(item_.Err().find(report), std::string::npos) << report << "\n" << item_.Err();
  }
  // One line each, however the unreadable replies come.
  const std::string err = item_.Err();
  for (const char* unreadable : {"too few data fields", "Could not extract response string"})
    EXPECT_EQ(err.find(unreadable, err.find(unreadable) + 1), std::string::npos) << err;
}

// Where the item's window is on the screen: the box of its red pixels (the
// pie), and whether dark title ink lies right of it.
struct Sighting {
  QRect pie;
  int red_pixels = 0;
  int title_ink = 0;
};

Sighting Look(const QImage& screen) {
  Sighting sighting;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      const QColor c = screen.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
        sighting.pie |= QRect(x, y, 1, 1);
        ++sighting.red_pixels;
      }
    }
  }
  if (sighting.pie.isEmpty())
    return sighting;
  // The title: dark pixels on the pie's rows, from just past the pie on.
  for (int y = sighting.pie.top() - 8; y <= sighting.pie.bottom() + 8; ++y) {
    for (int x = sighting.pie.left() + 20; x < std::min(screen.width(), sighting.pie.left() + 120);
         ++x) {
      const QColor c = screen.pixelColor(x, y);
      if (c.red() < 90 && c.green() < 90 && c.blue() < 90 && y >= 0)
        ++sighting.title_ink;
    }
  }
  return sighting;
}

TEST_F(RaveloStatusItemTest, ShowsTheSessionOnAVirtualDisplay) {
  ravelo_test::XvfbDisplay xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(800, 600, &error)) << error;
  EnableClient("1");
  StartPort({"fields 00:45:12 60 0 0 0"});
  ASSERT_TRUE(item_.Start(kItemBinary, {}, ItemEnvironment("xcb", xvfb.display())));
  ASSERT_TRUE(port_.WaitForLine("request 1", kWaitMs)) << item_.Err();

  // Look at the display as a client of it.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  int argc = 1;
  char name[] = "statusitem-screenshot";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  QImage screen;
  Sighting sighting;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    sighting = Look(screen);
  } while ((sighting.red_pixels == 0 || sighting.title_ink == 0) &&
           std::chrono::steady_clock::now() < deadline);

  const std::string shot = ravelo_test::MakeScratchDir() + "/statusitem.png";
  ASSERT_TRUE(screen.save(QString::fromStdString(shot)));
  if (const char* keep = getenv("RAVELO_STATUSITEM_SCREENSHOT")) {
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  }

  ASSERT_GT(sighting.red_pixels, 0) << "no pie on the screen; " << item_.Err();
  // A 16-pixel pie, 40 per cent of it red: about 60 of its 154 square pixels.
  EXPECT_LE(sighting.pie.width(), 16);
  EXPECT_LE(sighting.pie.height(), 16);
  EXPECT_NEAR(sighting.red_pixels, 55, 15);
  // Clockwise from 12: the red lies right of the pie's middle.
  EXPECT_GE(sighting.pie.left(), sighting.pie.right() - 8);
  EXPECT_GT(sighting.title_ink, 60) << "no title beside the pie";
  // In the bottom right corner of the screen.
  EXPECT_GT(sighting.pie.left(), screen.width() / 2);
  EXPECT_GT(sighting.pie.top(), screen.height() / 2);
}

}  // namespace
