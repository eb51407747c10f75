// The status item's own window: a small frameless strip, always on top and
// never taking the keyboard focus, showing the pie and the title side by
// side. Desktops without a tray (and trays, which show no title) still show
// the time this way.
//
// It sits in the bottom right corner of the screen's free area and follows
// that corner as its width changes with the title and as the screen changes;
// the user may drag it elsewhere, and it then stays where it was put.
//
// Owned by DesktopStatusItemView; GUI thread only.

#ifndef RAVELO_CLIENT_STATUSITEM_DESKTOP_STATUSITEMWINDOW_H_
#define RAVELO_CLIENT_STATUSITEM_DESKTOP_STATUSITEMWINDOW_H_

#include <QPoint>
#include <QString>
#include <QWidget>

#include "client/StatusItem/PieGeometry.h"

namespace statusitem {

class StatusItemWindow final : public QWidget {
 public:
  explicit StatusItemWindow(QWidget* parent = nullptr);

  void SetFrame(const PieFrame& frame);
  void SetTitle(const QString& title);

  const PieFrame& frame() const { return frame_; }
  const QString& title() const { return title_; }

  QSize sizeHint() const override;

  // Moves the window to its corner unless the user has placed it.
  void PlaceInCorner();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QFont TitleFont() const;
  void Relayout();

  PieFrame frame_;
  QString title_;
  bool placed_by_user_ = false;
  QPoint drag_offset_;
};

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_DESKTOP_STATUSITEMWINDOW_H_
