// Which of the toolkit's platforms the status item asks for.
//
// Under Wayland a client may neither place its own windows nor keep them
// above the others, and the item's window must do both; so in a Wayland
// session it runs through XWayland ("xcb"), with Wayland itself as the
// fall-back where no X server is there. A platform the user chose
// (QT_QPA_PLATFORM) is never overridden.
//
// A plain function of its arguments: any thread.

#ifndef RAVELO_CLIENT_STATUSITEM_DESKTOPPLATFORM_H_
#define RAVELO_CLIENT_STATUSITEM_DESKTOPPLATFORM_H_

#include <optional>
#include <string>

namespace statusitem {

// The value to give QT_QPA_PLATFORM, or nullopt to leave it alone. Each
// argument is the environment variable of that name, null when unset.
std::optional<std::string> ChooseDesktopPlatform(const char* qt_qpa_platform,
                                                 const char* wayland_display,
                                                 const char* xdg_session_type);

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_DESKTOPPLATFORM_H_
