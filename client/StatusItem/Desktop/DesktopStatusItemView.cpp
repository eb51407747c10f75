/*
 * Keeps the status window and an optional tray icon in step. Create shows the window and marks the
 * view created; SetImage and SetTitle pass each update to both; Remove drops the icon and hides
 * the window. The icon is built lazily, only after Create and only once a tray exists, from the
 * window's current frame and title.
 */
#include "client/StatusItem/Desktop/DesktopStatusItemView.h"

#include "client/StatusItem/Desktop/PiePainter.h"

namespace statusitem {

DesktopStatusItemView::DesktopStatusItemView() : window_(std::make_unique<StatusItemWindow>()) {}

DesktopStatusItemView::~DesktopStatusItemView() = default;

QString DesktopStatusItemView::TrayToolTip(const QString& title) {
  const QString tip = QString::fromUtf8(kStatusItemToolTip);
  // An empty title leaves just the fixed tip, with no dangling ": " after it.
  return title.isEmpty() ? tip : tip + QStringLiteral(": ") + title;
}

bool DesktopStatusItemView::Create() {
  window_->SetTitle(QString());
  window_->show();
  created_ = true;
  AddTrayIconWhenThereIsATray();
  return true;
}

void DesktopStatusItemView::AddTrayIconWhenThereIsATray() {
  if (tray_icon_ || !created_ || !QSystemTrayIcon::isSystemTrayAvailable())
    return;
  tray_icon_ = std::make_unique<QSystemTrayIcon>();
  tray_icon_->setIcon(PieIcon(window_->frame()));
  tray_icon_->setToolTip(TrayToolTip(window_->title()));
  tray_icon_->show();
}

void DesktopStatusItemView::SetImage(const PieFrame& frame) {
  window_->SetFrame(frame);
  // The item may start before the desktop's panel has put up its tray:
  // look again on every redraw until there is one.
  AddTrayIconWhenThereIsATray();
  if (tray_icon_)
    tray_icon_->setIcon(PieIcon(frame));
}

void DesktopStatusItemView::SetTitle(const std::string& title) {
  const QString text = QString::fromStdString(title);
  window_->SetTitle(text);
  if (tray_icon_)
    tray_icon_->setToolTip(TrayToolTip(text));
}

void DesktopStatusItemView::Remove() {
  // Clearing created_ first stops a later SetImage from putting the tray icon back.
  created_ = false;
  tray_icon_.reset();
  window_->hide();
}

}  // namespace statusitem
