// Pixel checks of the rendered 16 x 16 pie: how much of it is red, and
// where, at red sectors of 0, 5, 40 and 100 per cent.

#include "client/StatusItem/Desktop/PiePainter.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <array>

#include "tests/client/StatusItem/Desktop/qt_test_app.h"

namespace statusitem {
namespace {

// Red coverage of the image's quadrants, in square pixels: upper right,
// lower right, lower left, upper left (the order a clock hand meets them).
// Premultiplied red minus green is the red paint's coverage in each pixel:
// 0 for black ink and for clear pixels.
std::array<double, 4> RedQuadrants(const QImage& image) {
  std::array<double, 4> area = {0, 0, 0, 0};
  const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int half = image.width() / 2;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = premultiplied.pixel(x, y);
      const double red = (qRed(pixel) - std::max(qGreen(pixel), qBlue(pixel))) / 255.0;
      const bool right = x >= half;
      const bool lower = y >= half;
      const int quadrant = right ? (lower ? 1 : 0) : (lower ? 2 : 3);
      area[quadrant] += std::max(red, 0.0);
    }
  }
  return area;
}

double Sum(const std::array<double, 4>& area) {
  return area[0] + area[1] + area[2] + area[3];
}

// Dark and mostly opaque: a tick 1.5 pixels wide on the half-pixel covers
// two pixel rows three quarters each.
bool IsInk(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.alpha() > 150 && c.red() < 80 && c.green() < 80 && c.blue() < 80;
}

bool IsRed(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.alpha() > 200 && c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

bool IsClear(const QImage& image, int x, int y) {
  return image.pixelColor(x, y).alpha() < 20;
}

// The frame of a given red sector.
PieFrame RedSector(int percent) {
  return PieFrame{.visible = true, .percentage = 100 - percent};
}

class PiePainterTest : public ::testing::Test {
 protected:
  void SetUp() override { statusitem_test::EnsureApplication(); }

  // The red area of a full circle, which the others are measured against.
  double FullRed() { return Sum(RedQuadrants(RenderPieImage(RedSector(100)))); }
};

TEST_F(PiePainterTest, ImageIsSixteenBySixteen) {
  const QImage image = RenderPieImage(RedSector(40));
  EXPECT_EQ(image.size(), QSize(16, 16));
}

TEST_F(PiePainterTest, NoRedSectorShowsOnlyTheRingAndTicks) {
  const QImage image = RenderPieImage(RedSector(0));
  EXPECT_LT(Sum(RedQuadrants(image)), 0.5);
  // The ring at 12, 3, 6 and 9 o'clock, and the ticks inside it.
  EXPECT_TRUE(IsInk(image, 8, 0) || IsInk(image, 7, 0));
  EXPECT_TRUE(IsInk(image, 15, 8) || IsInk(image, 15, 7));
  EXPECT_TRUE(IsInk(image, 8, 15) || IsInk(image, 7, 15));
  EXPECT_TRUE(IsInk(image, 0, 8) || IsInk(image, 0, 7));
  EXPECT_TRUE(IsInk(image, 12, 7) || IsInk(image, 12, 8));
  EXPECT_TRUE(IsInk(image, 7, 3) || IsInk(image, 8, 3));
  // Clear between the ticks, and outside the ring.
  for (auto [x, y] : {std::pair{5, 5}, {10, 5}, {5, 10}, {10, 10}, {8, 8}})
    EXPECT_TRUE(IsClear(image, x, y)) << x << "," << y;
  EXPECT_TRUE(IsClear(image, 0, 0));
  EXPECT_TRUE(IsClear(image, 15, 15));
}

TEST_F(PiePainterTest, FivePerCentIsASliverJustPastTwelve) {
  const std::array<double, 4> area = RedQuadrants(RenderPieImage(RedSector(5)));
  const double full = FullRed();
  EXPECT_GT(area[0], 0.5) << "some red right of 12 o'clock";
  EXPECT_NEAR(Sum(area) / full, 0.05, 0.025);
  // Clockwise: nothing left of 12 o'clock, nothing below 3 o'clock.
  EXPECT_LT(area[1] + area[2] + area[3], 0.3);
}

TEST_F(PiePainterTest, FortyPerCentRunsClockwiseFromTwelve) {
  const QImage image = RenderPieImage(RedSector(40));
  const std::array<double, 4> area = RedQuadrants(image);
  const double full = FullRed();
  EXPECT_NEAR(Sum(area) / full, 0.40, 0.03);
  // 144 degrees: the upper right quarter, and 54 of the next 90 degrees.
  EXPECT_NEAR(area[0] / full, 0.25, 0.03);
  EXPECT_NEAR(area[1] / full, 0.15, 0.03);
  EXPECT_LT(area[2] + area[3], 0.3);
  EXPECT_TRUE(IsRed(image, 10, 5));   // about 1:30
  EXPECT_TRUE(IsClear(image, 5, 5));  // about 10:30
  EXPECT_TRUE(IsClear(image, 5, 10));
}

TEST_F(PiePainterTest, HundredPerCentIsAFullRedDisc) {
  const QImage image = RenderPieImage(RedSector(100));
  const std::array<double, 4> area = RedQuadrants(image);
  for (double quarter : area)
    EXPECT_NEAR(quarter / Sum(area), 0.25, 0.02);
  for (auto [x, y] : {std::pair{5, 5}, {10, 5}, {5, 10}, {10, 10}})
    EXPECT_TRUE(IsRed(image, x, y)) << x << "," << y;
  // A disc of radius 7 is about 154 square pixels; the ticks take a little.
  EXPECT_GT(Sum(area), 130);
  EXPECT_LT(Sum(area), 160);
  // The ring and the ticks are drawn over the red.
  EXPECT_TRUE(IsInk(image, 12, 7) || IsInk(image, 12, 8));
}

TEST_F(PiePainterTest, BlinkOffFrameIsEmpty) {
  const QImage image = RenderPieImage(PieFrame{.visible = false, .percentage = 50});
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      ASSERT_TRUE(IsClear(image, x, y)) << x << "," << y;
  }
}

TEST_F(PiePainterTest, IconIsDrawnAtEveryTraySize) {
  const QIcon icon = PieIcon(RedSector(40));
  for (int pixels : {16, 22, 24, 32, 48, 64}) {
    const QImage image = icon.pixmap(pixels, pixels).toImage();
    ASSERT_EQ(image.width(), pixels);
    // Drawn from the paths at each size: the share of red holds.
    const std::array<double, 4> area = RedQuadrants(image);
    const double scale = (pixels / 16.0) * (pixels / 16.0);
    EXPECT_NEAR(Sum(area) / (FullRed() * scale), 0.40, 0.04) << pixels;
  }
}

}  // namespace
}  // namespace statusitem
