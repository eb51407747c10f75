// The tray icon on a real X display (Xvfb): made when a tray is there, also
// when the tray turns up after the item, with the time in its tool tip. The
// "tray" is this test owning the system tray selection, which is what tells
// the toolkit that a tray exists.

#include <stdlib.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "client/StatusItem/Desktop/DesktopStatusItemView.h"
#include "tests/client/StatusItem/Desktop/qt_test_app.h"
#include "tests/support/own_process.h"
#include "tests/support/test_root.h"
#include "tests/support/xvfb_display.h"

namespace statusitem {
namespace {

// Owns _NET_SYSTEM_TRAY_S0 on |display| for as long as it lives.
class FakeTray {
 public:
  explicit FakeTray(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_))
      return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, sizeof(name) - 1, name), nullptr);
    if (!atom)
      return;
    xcb_set_selection_owner(connection_, window_, atom->atom, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
    owning_ = owner && owner->owner == window_;
    free(owner);
    free(atom);
  }
  ~FakeTray() { xcb_disconnect(connection_); }
  FakeTray(const FakeTray&) = delete;
  FakeTray& operator=(const FakeTray&) = delete;

  bool owning() const { return owning_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  bool owning_ = false;
};

// The toolkit's application connects to one display for the life of the
// process, and each case needs a display of its own with no tray on it yet:
// run whole, each case runs in a process of its own.
class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    here_ = ravelo_test::InOwnProcess();
    if (!here_)
      return;
    std::string error;
    ASSERT_TRUE(xvfb_.Start(640, 480, &error)) << error;
    const std::string runtime_dir = ravelo_test::MakeScratchDir();
    chmod(runtime_dir.c_str(), 0700);
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    // No session bus: the toolkit's other kind of tray is not looked for,
    // and the host's desktop is never reached.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime_dir + "/no-bus").c_str(), 1);
    statusitem_test::EnsureApplication();
  }

  bool here_ = false;  // the case runs in this process
  ravelo_test::XvfbDisplay xvfb_;
};

TEST_F(TrayIconTest, TrayShowsThePieWithTheTimeAsItsToolTip) {
  if (!here_)
    return;
  FakeTray tray(xvfb_.display());
  ASSERT_TRUE(tray.owning());
  DesktopStatusItemView view;
  ASSERT_TRUE(view.Create());
  ASSERT_NE(view.tray_icon(), nullptr);
  EXPECT_TRUE(view.tray_icon()->isVisible());
  EXPECT_EQ(view.tray_icon()->toolTip(), "Session Time Remaining");
  view.SetImage(PieFrame{.visible = true, .percentage = 60});
  view.SetTitle("00:45:12");
  EXPECT_EQ(view.tray_icon()->toolTip(), "Session Time Remaining: 00:45:12");
  EXPECT_FALSE(view.tray_icon()->icon().isNull());
  EXPECT_TRUE(view.window().isVisible()) << "the window shows the title all the same";
  view.Remove();
  EXPECT_EQ(view.tray_icon(), nullptr);
}

TEST_F(TrayIconTest, TrayThatTurnsUpLaterGetsTheIcon) {
  if (!here_)
    return;
  DesktopStatusItemView view;
  ASSERT_TRUE(view.Create());
  view.SetImage(PieFrame{.visible = true, .percentage = 60});
  view.SetTitle("00:45:12");
  EXPECT_EQ(view.tray_icon(), nullptr);

  FakeTray tray(xvfb_.display());
  ASSERT_TRUE(tray.owning());
  view.SetImage(PieFrame{.visible = true, .percentage = 59});
  ASSERT_NE(view.tray_icon(), nullptr);
  EXPECT_EQ(view.tray_icon()->toolTip(), "Session Time Remaining: 00:45:12");
}

}  // namespace
}  // namespace statusitem
