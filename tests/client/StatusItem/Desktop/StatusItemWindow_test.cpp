// The status item's window and view on Qt's offscreen platform: what the
// window shows, where it sits, and how the view puts it up and down.

#include "client/StatusItem/Desktop/StatusItemWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>

#include "client/StatusItem/Desktop/DesktopStatusItemView.h"
#include "tests/client/StatusItem/Desktop/qt_test_app.h"

namespace statusitem {
namespace {

// Counts the window's pixels that are clearly red, and the dark ones (the
// title's ink) right of the pie.
struct Ink {
  int red = 0;
  int dark_right_of_pie = 0;
};

// InkOf grabs the window into an image and skips a two-pixel margin on every side, so the
// outermost two rows and columns never count. A pixel counts as red when red is above 200 and
// green and blue are both under 60. It counts as dark when all three channels are under 90 and its
// column is past 26.
Ink InkOf(QWidget& window) {
  const QImage image = window.grab().toImage();
  Ink ink;
  for (int y = 2; y < image.height() - 2; ++y) {
    for (int x = 2; x < image.width() - 2; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
        ++ink.red;
      // Columns 26 and below are left out of the dark count, so only ink right of the pie counts
      // as title.
      if (x > 26 && c.red() < 90 && c.green() < 90 && c.blue() < 90)
        ++ink.dark_right_of_pie;
    }
  }
  return ink;
}

class StatusItemWindowTest : public ::testing::Test {
 protected:
  // A QApplication must exist before any widget is built. EnsureApplication makes one on first use
  // and hands back the same one afterwards.
  void SetUp() override { statusitem_test::EnsureApplication(); }
};

TEST_F(StatusItemWindowTest, StaysOnTopWithoutFrameOrFocus) {
  StatusItemWindow window;
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(window.toolTip(), "Session Time Remaining");
}

TEST_F(StatusItemWindowTest, ShowsThePieAndTheTitle) {
  StatusItemWindow window;
  window.SetFrame(PieFrame{.visible = true, .percentage = 60});
  window.show();
  const int width_without_title = window.width();
  const Ink no_title = InkOf(window);
  // With 60 per cent remaining, the red sector is the 40 per cent used. So more than a handful of
  // red pixels must show, and with no title there is no dark ink.
  EXPECT_GT(no_title.red, 5) << "the pie's red sector";
  EXPECT_EQ(no_title.dark_right_of_pie, 0);

  window.SetTitle("00:45:12");
  // Setting a title widens the window by more than 40 pixels.
  EXPECT_GT(window.width(), width_without_title + 40) << "the title makes room for itself";
  const Ink with_title = InkOf(window);
  EXPECT_GT(with_title.dark_right_of_pie, 40) << "the title's ink";
  // The red count is unchanged, so the title neither covers nor shrinks the pie.
  EXPECT_EQ(with_title.red, no_title.red);

  // The blink's off tick leaves the pie out and the title in place.
  window.SetFrame(PieFrame{.visible = false, .percentage = 60});
  const Ink blinked = InkOf(window);
  // When the frame is not visible, no red is drawn at all. The dark count equals the earlier one,
  // so the title is still drawn in the same place.
  EXPECT_EQ(blinked.red, 0);
  EXPECT_EQ(blinked.dark_right_of_pie, with_title.dark_right_of_pie);
}

TEST_F(StatusItemWindowTest, SitsInTheBottomRightCornerAsItsWidthChanges) {
  StatusItemWindow window;
  window.show();
  const QRect free_area = window.screen()->availableGeometry();
  // The gaps are measured against the screen's available geometry. Each must lie between 0 and 39
  // pixels.
  const int right_gap = free_area.right() - window.geometry().right();
  const int bottom_gap = free_area.bottom() - window.geometry().bottom();
  EXPECT_GE(right_gap, 0);
  EXPECT_LT(right_gap, 40);
  EXPECT_GE(bottom_gap, 0);
  EXPECT_LT(bottom_gap, 40);
  window.SetTitle("Extended");
  // Both gaps stay equal after the title widens the window, so the window grows leftward and keeps
  // its bottom-right corner.
  EXPECT_EQ(free_area.right() - window.geometry().right(), right_gap);
  EXPECT_EQ(free_area.bottom() - window.geometry().bottom(), bottom_gap);
}

TEST_F(StatusItemWindowTest, StaysWhereTheUserDragsIt) {
  StatusItemWindow window;
  window.show();
  const QPoint start = window.pos();
  const QPoint grab_at = window.rect().center();
  // A left press at the centre, then a move with the left button held, shifts the window by the
  // same (-200, -150) as the pointer.
  QMouseEvent press(QEvent::MouseButtonPress, grab_at, window.mapToGlobal(grab_at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &press);
  const QPoint to = grab_at - QPoint(200, 150);
  QMouseEvent move(QEvent::MouseMove, to, window.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&window, &move);
  EXPECT_EQ(window.pos(), start - QPoint(200, 150));
  // A new title no longer sends it back to the corner.
  window.SetTitle("00:10:00");
  EXPECT_EQ(window.pos(), start - QPoint(200, 150));
}

TEST_F(StatusItemWindowTest, ViewPutsTheItemUpAndTakesItDown) {
  DesktopStatusItemView view;
  // The view builds its window up front but keeps it hidden until Create.
  EXPECT_FALSE(view.window().isVisible());
  ASSERT_TRUE(view.Create());
  EXPECT_TRUE(view.window().isVisible());
  view.SetImage(PieFrame{.visible = true, .percentage = 60});
  view.SetTitle("00:45:12");
  EXPECT_EQ(view.window().title(), "00:45:12");
  // A pie at 60 per cent remaining gives a red sector of 40.
  EXPECT_EQ(view.window().frame().red_sector_percent(), 40);
  view.Remove();
  EXPECT_FALSE(view.window().isVisible());
  // After Remove there is no tray icon, whatever Create made.
  EXPECT_EQ(view.tray_icon(), nullptr);
}

TEST_F(StatusItemWindowTest, TrayToolTipCarriesTheTime) {
  // The time is appended after ": ". An empty time leaves the bare label with no colon.
  EXPECT_EQ(DesktopStatusItemView::TrayToolTip("00:45:12"), "Session Time Remaining: 00:45:12");
  EXPECT_EQ(DesktopStatusItemView::TrayToolTip(""), "Session Time Remaining");
}

}  // namespace
}  // namespace statusitem
