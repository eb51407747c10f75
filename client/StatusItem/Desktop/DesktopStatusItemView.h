// The program's StatusItemView: the status item's window, always, and a tray
// icon as well where the desktop has a tray. A tray icon has no title, so
// its tool tip carries the time. A tray that appears after the item (the
// panel starting later in the session) gets the icon on the next redraw.
//
// Owned by the program's main; GUI thread only.

#ifndef RAVELO_CLIENT_STATUSITEM_DESKTOP_DESKTOPSTATUSITEMVIEW_H_
#define RAVELO_CLIENT_STATUSITEM_DESKTOP_DESKTOPSTATUSITEMVIEW_H_

#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <string>

#include "client/StatusItem/Desktop/StatusItemWindow.h"
#include "client/StatusItem/StatusItemView.h"

namespace statusitem {

class DesktopStatusItemView final : public StatusItemView {
 public:
  DesktopStatusItemView();
  ~DesktopStatusItemView() override;

  bool Create() override;
  void SetImage(const PieFrame& frame) override;
  void SetTitle(const std::string& title) override;
  void Remove() override;

  StatusItemWindow& window() { return *window_; }
  // Null where the desktop has no tray (or before Create).
  QSystemTrayIcon* tray_icon() { return tray_icon_.get(); }

  // The tray icon's tool tip for |title|.
  static QString TrayToolTip(const QString& title);

 private:
  void AddTrayIconWhenThereIsATray();

  bool created_ = false;
  std::unique_ptr<StatusItemWindow> window_;
  std::unique_ptr<QSystemTrayIcon> tray_icon_;
};

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_DESKTOP_DESKTOPSTATUSITEMVIEW_H_
