/*
 * Tests the pie's pure geometry. ChoosePieFrame turns a remaining percentage, the extended,
 * critical and unlimited flags and a blink flag into a frame with a visibility and a red share.
 * PieArcFor turns a percentage into the arc's start and sweep.
 */
#include "client/StatusItem/PieGeometry.h"

#include <gtest/gtest.h>

namespace statusitem {
namespace {

// Remaining is the per cent left. Red_sector is the expected used share.
struct FrameCase {
  const char* name;
  int remaining;
  bool extended;
  bool critical;
  bool unlimited;
  int red_sector;  // per cent
};

// Names the case in test output, rather than dumping its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class PieFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PieFrameTest, RedSectorIsTheShareUsed) {
  const FrameCase& c = GetParam();
  // The last argument is false in every case, so even a critical pie is drawn.
  const PieFrame frame = ChoosePieFrame(c.remaining, c.extended, c.critical, c.unlimited, false);
  EXPECT_TRUE(frame.visible);
  EXPECT_EQ(frame.red_sector_percent(), c.red_sector);
}

// Red is 100 minus remaining, with remaining capped at 95, so 100 and 96 both give 5. Extended
// forces 100 red. Unlimited forces 0, and it is checked before extended.
INSTANTIATE_TEST_SUITE_P(
    Frames,
    PieFrameTest,
    ::testing::Values(FrameCase{"SixtyLeft", 60, false, false, false, 40},
                      FrameCase{"FullIsDrawnAsNinetyFive", 100, false, false, false, 5},
                      FrameCase{"NinetyFiveStays", 95, false, false, false, 5},
                      FrameCase{"NinetySix", 96, false, false, false, 5},
                      FrameCase{"NoneLeft", 0, false, false, false, 100},
                      FrameCase{"ExtendedIsFull", 60, true, false, false, 100},
                      FrameCase{"UnlimitedShowsNoRed", 10, false, false, true, 0},
                      FrameCase{"UnlimitedBeforeExtended", 10, true, false, true, 0}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(PieBlinkTest, CriticalLeavesThePieOutWhileTheBlinkWasOn) {
  // Only a critical pie with the last flag true is hidden. Extended keeps even that pie drawn.
  EXPECT_FALSE(ChoosePieFrame(10, false, true, false, true).visible);
  EXPECT_TRUE(ChoosePieFrame(10, false, true, false, false).visible);
  // Not critical, or extended: always drawn.
  EXPECT_TRUE(ChoosePieFrame(10, false, false, false, true).visible);
  EXPECT_TRUE(ChoosePieFrame(0, true, true, false, true).visible);
}

TEST(PieArcTest, SweepsClockwiseFromTwelveOClock) {
  struct {
    int percentage;
    double sweep;
  } cases[] = {{100, 0}, {60, -144}, {95, -18}, {0, -360}, {25, -270}};
  for (const auto& c : cases) {
    const PieArc arc = PieArcFor(c.percentage);
    EXPECT_EQ(arc.start_degrees, 90) << c.percentage;
    // The sweep is a double, so it is compared within a tolerance.
    EXPECT_NEAR(arc.sweep_degrees, c.sweep, 1e-9) << c.percentage;
  }
}

}  // namespace
}  // namespace statusitem
