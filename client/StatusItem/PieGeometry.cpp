#include "client/StatusItem/PieGeometry.h"

#include <algorithm>

namespace statusitem {
namespace {

// The most remaining share drawn for a limited session: a session at 100
// per cent still shows a sliver of red, so the pie never looks empty while
// time is counted.
constexpr int kMostRemainingDrawn = 95;

}  // namespace

PieFrame ChoosePieFrame(int remaining_percentage,
                        bool extended,
                        bool critical,
                        bool unlimited,
                        bool blink_was_on) {
  PieFrame frame;
  if (unlimited) {
    frame.percentage = 100;
  } else if (extended) {
    frame.percentage = 0;
  } else {
    frame.percentage = std::clamp(remaining_percentage, 0, kMostRemainingDrawn);
  }
  frame.visible = !(!extended && critical && blink_was_on);
  return frame;
}

PieArc PieArcFor(int percentage) {
  PieArc arc;
  arc.sweep_degrees = (100 - std::clamp(percentage, 0, 100)) * -3.6;
  return arc;
}

}  // namespace statusitem
