// What the status item's 16 x 16 image shows, free of any toolkit.
//
// The image is a black ring with four tick marks (at 12, 3, 6 and 9
// o'clock) around a red sector: the share of the session already used,
// growing clockwise from 12 o'clock. The toolkit layer draws exactly these
// shapes; everything it needs to know is here, so the rules can be tested
// without a display.
//
// Coordinates are points of the 16 x 16 image with y growing downward, as on
// screen; angles are degrees with 0 at 3 o'clock, counter-clockwise positive
// (as seen on screen), so 90 is 12 o'clock and a negative sweep turns
// clockwise.
//
// Constants and plain functions: any thread.

#ifndef RAVELO_CLIENT_STATUSITEM_PIEGEOMETRY_H_
#define RAVELO_CLIENT_STATUSITEM_PIEGEOMETRY_H_

#include <array>

namespace statusitem {

struct PiePoint {
  double x = 0;
  double y = 0;
};

struct PieRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct PieSegment {
  PiePoint from;
  PiePoint to;
};

namespace pie {

inline constexpr int kImageSize = 16;
// The ring: the outer oval with the inner one cut out (even-odd filling).
inline constexpr PieRect kRingOuter = {0, 0, 16, 16};
inline constexpr PieRect kRingInner = {1, 1, 14, 14};
// Tick marks, stroked in black.
inline constexpr double kTickWidth = 1.5;
inline constexpr std::array<PieSegment, 4> kTicks = {{
    {{2, 8}, {4, 8}},
    {{12, 8}, {14, 8}},
    {{8, 2}, {8, 4}},
    {{8, 12}, {8, 14}},
}};
// The red sector.
inline constexpr PiePoint kCentre = {8, 8};
inline constexpr double kRadius = 7;
inline constexpr double kStartDegrees = 90;

}  // namespace pie

// One redraw of the image.
struct PieFrame {
  // False on the blink's off ticks: the image is empty.
  bool visible = true;
  // The share of the session drawn as remaining, 0 to 100; the red sector
  // is the rest.
  int percentage = 100;

  int red_sector_percent() const { return 100 - percentage; }
  bool operator==(const PieFrame&) const = default;
};

// The image for one reply. An unlimited session shows no red; an extended
// one a full red circle; otherwise the red sector is at least 5 per cent.
// When the time is critical (and the session not extended) the pie is left
// out whenever |blink_was_on|, so with the blink state flipped on every
// redraw it shows on alternate ticks.
PieFrame ChoosePieFrame(int remaining_percentage,
                        bool extended,
                        bool critical,
                        bool unlimited,
                        bool blink_was_on);

// The red sector's arc: from kStartDegrees, sweeping clockwise (negative)
// 3.6 degrees per per cent of red.
struct PieArc {
  double start_degrees = pie::kStartDegrees;
  double sweep_degrees = 0;
};
PieArc PieArcFor(int percentage);

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_PIEGEOMETRY_H_
