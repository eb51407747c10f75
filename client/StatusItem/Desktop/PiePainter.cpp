/*
 * Turns the toolkit-free pie geometry into Qt paths and paints them. PaintPie maps the 16-unit
 * design square onto any target rectangle. It fills the red sector, then the black ring, then
 * strokes the ticks, so each later shape covers the earlier ones where they overlap.
 * RenderPieImage and PieIcon reuse it to draw whole images.
 */
#include "client/StatusItem/Desktop/PiePainter.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace statusitem {
namespace {

QRectF ToQRect(const PieRect& rect) {
  return QRectF(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

QPainterPath PieRingPath() {
  QPainterPath path;
  path.addEllipse(ToQRect(pie::kRingOuter));
  path.addEllipse(ToQRect(pie::kRingInner));
  // Even-odd filling leaves the inner oval's area empty, so the two ovals together make a ring.
  path.setFillRule(Qt::OddEvenFill);
  return path;
}

QPainterPath PieTicksPath() {
  QPainterPath path;
  for (const PieSegment& tick : pie::kTicks) {
    path.moveTo(tick.from.x, tick.from.y);
    path.lineTo(tick.to.x, tick.to.y);
  }
  return path;
}

QPainterPath PieSectorPath(int percentage) {
  const PieArc arc = PieArcFor(percentage);
  const QRectF circle(pie::kCentre.x - pie::kRadius, pie::kCentre.y - pie::kRadius,
                      2 * pie::kRadius, 2 * pie::kRadius);
  QPainterPath path;
  // Starting at the centre and closing the subpath makes a wedge. For percentage 75 the sweep is
  // (100 - 75) * -3.6 = -90, so the wedge runs clockwise from 12 to 3 o'clock. At 100 the sweep is
  // 0 and the wedge encloses nothing.
  path.moveTo(pie::kCentre.x, pie::kCentre.y);
  path.arcTo(circle, arc.start_degrees, arc.sweep_degrees);
  path.closeSubpath();
  return path;
}

void PaintPie(QPainter* painter, const PieFrame& frame, const QRectF& target) {
  if (!frame.visible)
    return;
  // Saving and restoring keeps the caller's transform and render hints intact, since the window
  // paints its own strip with the same painter afterwards.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->translate(target.topLeft());
  painter->scale(target.width() / pie::kImageSize, target.height() / pie::kImageSize);
  painter->fillPath(PieSectorPath(frame.percentage), QColor(Qt::red));
  painter->fillPath(PieRingPath(), QColor(Qt::black));
  QPen tick_pen(QColor(Qt::black), pie::kTickWidth);
  tick_pen.setCapStyle(Qt::FlatCap);
  painter->strokePath(PieTicksPath(), tick_pen);
  painter->restore();
}

QImage RenderPieImage(const PieFrame& frame, int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // Pixels the pie does not cover stay transparent; for an invisible frame that is the whole
  // image.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintPie(&painter, frame, QRectF(0, 0, pixels, pixels));
  return image;
}

QIcon PieIcon(const PieFrame& frame) {
  QIcon icon;
  for (int pixels : {16, 22, 24, 32, 48, 64})
    icon.addPixmap(QPixmap::fromImage(RenderPieImage(frame, pixels)));
  return icon;
}

}  // namespace statusitem
