// The status item as the desktop shows it: an image and a title.
//
// RVStatusItem decides what to show; a view shows it. The program's view is
// a small window (and a tray icon where the desktop has a tray); tests use a
// recording one. Owned by whoever made RVStatusItem, which keeps a pointer;
// called on that owner's thread only.

#ifndef RAVELO_CLIENT_STATUSITEM_STATUSITEMVIEW_H_
#define RAVELO_CLIENT_STATUSITEM_STATUSITEMVIEW_H_

#include <string>

#include "client/StatusItem/PieGeometry.h"

namespace statusitem {

// The tool tip of the item ("the time left" is what its title shows).
inline constexpr char kStatusItemToolTip[] = "Session Time Remaining";

class StatusItemView {
 public:
  virtual ~StatusItemView() = default;

  // Puts the item up with an empty title. False when the desktop could not
  // show it; it is asked again on a later tick.
  virtual bool Create() = 0;
  // The image, then the title, of one redraw.
  virtual void SetImage(const PieFrame& frame) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Takes the item down for good.
  virtual void Remove() = 0;
};

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_STATUSITEMVIEW_H_
