/*
 * A frameless, always-on-top widget that paints a bordered strip with the pie at the left and the
 * title beside it. Relayout fixes its size from sizeHint and re-anchors it, both at construction
 * and on every title change. PlaceInCorner anchors it to the bottom right of the screen's free
 * area; it also runs when the window is shown and when the primary screen's free area changes. A
 * left-button drag moves the window and sets placed_by_user_, after which no automatic placement
 * happens.
 */
#include "client/StatusItem/Desktop/StatusItemWindow.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "client/StatusItem/Desktop/PiePainter.h"
#include "client/StatusItem/StatusItemView.h"

namespace statusitem {
namespace {

// Layout, in device-independent pixels.
constexpr int kPadding = 7;        // around the content
// This is also the square PaintPie scales the 16-unit design into, so the pie is drawn at one unit
// per pixel.
constexpr int kPieSize = 16;       // the pie, as in a menu bar
constexpr int kGap = 6;            // between the pie and the title
constexpr int kCornerMargin = 10;  // from the screen's free area

const QColor kBackground(0xfa, 0xfa, 0xfa);
const QColor kBorder(0xb4, 0xb4, 0xb4);
const QColor kTitleColour(0x1e, 0x1e, 0x1e);

}  // namespace

StatusItemWindow::StatusItemWindow(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                  Qt::WindowDoesNotAcceptFocus) {
  // A panel-like window: on every workspace, out of the task list, above
  // ordinary windows, never activated by being shown.
  setAttribute(Qt::WA_X11NetWmWindowTypeDock);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QString::fromUtf8(kStatusItemToolTip));
  setToolTip(QString::fromUtf8(kStatusItemToolTip));
  setCursor(Qt::OpenHandCursor);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { PlaceInCorner(); });
  }
  Relayout();
}

void StatusItemWindow::SetFrame(const PieFrame& frame) {
  // A frame arrives with every reply, so equal frames skip the repaint.
  if (frame == frame_)
    return;
  frame_ = frame;
  update();
}

void StatusItemWindow::SetTitle(const QString& title) {
  if (title == title_)
    return;
  title_ = title;
  Relayout();
  update();
}

QFont StatusItemWindow::TitleFont() const {
  QFont title_font = font();
  title_font.setPointSizeF(title_font.pointSizeF() * 1.1);
  title_font.setWeight(QFont::DemiBold);
  return title_font;
}

QSize StatusItemWindow::sizeHint() const {
  const QFontMetrics metrics(TitleFont());
  // For example, a title 30 pixels wide gives 7 + 16 + 7 + 6 + 30 = 66; with no title the width is
  // 30.
  int width = kPadding + kPieSize + kPadding;
  if (!title_.isEmpty())
    width += kGap + metrics.horizontalAdvance(title_);
  // Whichever is taller, the pie or a line of the title font, sets the height, with padding above
  // and below.
  const int height = std::max(kPieSize, metrics.height()) + 2 * kPadding;
  return QSize(width, height);
}

void StatusItemWindow::Relayout() {
  setFixedSize(sizeHint());
  PlaceInCorner();
}

void StatusItemWindow::PlaceInCorner() {
  if (placed_by_user_)
    return;
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect free_area = screen->availableGeometry();
  // QRect's right() and bottom() are one less than x + width, hence the + 1. A free area 1920 wide
  // and a window 66 wide give x = 1919 - 10 - 66 + 1 = 1844, which leaves exactly 10 free pixels
  // to the right.
  move(free_area.right() - kCornerMargin - width() + 1,
       free_area.bottom() - kCornerMargin - height() + 1);
}

void StatusItemWindow::showEvent(QShowEvent* event) {
  PlaceInCorner();
  QWidget::showEvent(event);
}

void StatusItemWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A plain rectangle: without a compositor a window cannot have rounded,
  // see-through corners, and dark corners look worse than square ones.
  painter.fillRect(rect(), kBackground);
  painter.setPen(QPen(kBorder, 1));
  // Insetting by half a pixel puts the 1-pixel border on whole pixels inside the window.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  painter.setRenderHint(QPainter::Antialiasing);

  const QRectF pie_box(kPadding, (height() - kPieSize) / 2.0, kPieSize, kPieSize);
  PaintPie(&painter, frame_, pie_box);

  if (!title_.isEmpty()) {
    painter.setFont(TitleFont());
    painter.setPen(kTitleColour);
    const QRectF text_box(pie_box.right() + kGap, 0, width() - pie_box.right() - kGap - kPadding,
                          height());
    painter.drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, title_);
  }
}

void StatusItemWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QWidget::mousePressEvent(event);
}

void StatusItemWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    // This is set on the first drag move, so later title or screen changes leave the window where
    // the user put it.
    placed_by_user_ = true;
    move(event->globalPosition().toPoint() - drag_offset_);
  }
  QWidget::mouseMoveEvent(event);
}

}  // namespace statusitem
