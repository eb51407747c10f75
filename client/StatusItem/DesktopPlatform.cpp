/*
 * Picks the Qt platform from three environment values. A user's QT_QPA_PLATFORM is kept. A Wayland
 * session, recognised by either of the other two variables, gets xcb first with wayland as the
 * fall-back.
 */
#include "client/StatusItem/DesktopPlatform.h"

#include <string_view>

namespace statusitem {

std::optional<std::string> ChooseDesktopPlatform(const char* qt_qpa_platform,
                                                 const char* wayland_display,
                                                 const char* xdg_session_type) {
  // An empty value counts as unset.
  if (qt_qpa_platform != nullptr && *qt_qpa_platform != '\0')
    return std::nullopt;
  const bool wayland =
      (wayland_display != nullptr && *wayland_display != '\0') ||
      (xdg_session_type != nullptr && std::string_view(xdg_session_type) == "wayland");
  if (!wayland)
    return std::nullopt;
  return "xcb;wayland";
}

}  // namespace statusitem
