// A virtual X server for tests that show windows: Xvfb started on a display
// number of its own choosing (-displayfd), so tests running side by side
// never race for a fixed number. Listens on no TCP port; stopped (SIGTERM,
// then SIGKILL) and reaped by the destructor.
//
// One thread at a time.

#ifndef RAVELO_TESTS_SUPPORT_XVFB_DISPLAY_H_
#define RAVELO_TESTS_SUPPORT_XVFB_DISPLAY_H_

#include <sys/types.h>

#include <string>

namespace ravelo_test {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts a server with one screen of |width| x |height| at 24 bits and
  // waits until it accepts clients. False with |error| set when it cannot.
  bool Start(int width, int height, std::string* error);

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_XVFB_DISPLAY_H_
