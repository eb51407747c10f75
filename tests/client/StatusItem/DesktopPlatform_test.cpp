/*
 * Checks ChooseDesktopPlatform, which takes a platform choice, a Wayland display and a session
 * type, each possibly null. A Wayland display or a Wayland session with no non-empty choice yields
 * "xcb;wayland". An X11 or tty session yields nothing, and so does an empty display or no hints at
 * all. So does any non-empty choice, which is left to stand.
 */
#include "client/StatusItem/DesktopPlatform.h"

#include <gtest/gtest.h>

namespace statusitem {
namespace {

TEST(DesktopPlatformTest, WaylandSessionsRunThroughXWayland) {
  struct {
    const char* qpa;
    const char* wayland_display;
    const char* session_type;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, "wayland-0", "wayland", "xcb;wayland"},
      {nullptr, "wayland-0", nullptr, "xcb;wayland"},
      {nullptr, nullptr, "wayland", "xcb;wayland"},
      {"", "wayland-0", nullptr, "xcb;wayland"},  // set but empty: not a choice
      {nullptr, nullptr, "x11", std::nullopt},
      {nullptr, "", "tty", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
      {"wayland", "wayland-0", "wayland", std::nullopt},  // the user's choice stands
      {"offscreen", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each null input prints as "-", so a failing row can be told apart in the output.
    EXPECT_EQ(ChooseDesktopPlatform(c.qpa, c.wayland_display, c.session_type), c.expected)
        << (c.qpa ? c.qpa : "-") << " " << (c.wayland_display ? c.wayland_display : "-") << " "
        << (c.session_type ? c.session_type : "-");
  }
}

}  // namespace
}  // namespace statusitem
