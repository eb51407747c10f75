/*
 * Checks the process clock. GetClock returns the system clock unless a ScopedManualClock is alive.
 * The manual clock starts at a fixed wall time and moves only when advanced or set, wall and
 * monotonic time apart. Its observers hear each jump until removed.
 */
#include "platform/time/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(ClockTest, SystemClockIsInstalledByDefault) {
  platform::Clock& clock = platform::GetClock();
  int64_t a = clock.MonotonicMicros();
  int64_t b = clock.MonotonicMicros();
  EXPECT_LE(a, b);
  // Somewhere after 2020: the wall clock is the real one.
  EXPECT_GT(clock.WallMicros(), 1577836800LL * 1000000);
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  platform::ScopedManualClock manual;
  platform::Clock& clock = platform::GetClock();
  EXPECT_EQ(&clock, &manual.clock());
  int64_t wall = clock.WallMicros();
  int64_t mono = clock.MonotonicMicros();
  // A fixed start, so wall times in tests do not depend on when they run.
  EXPECT_EQ(wall, platform::ManualClock::kDefaultWallMicros);

  manual->AdvanceSeconds(300);
  EXPECT_EQ(clock.WallMicros(), wall + 300000000);
  EXPECT_EQ(clock.MonotonicMicros(), mono + 300000000);

  // Setting the wall clock back leaves monotonic time where it was.
  manual->SetWallMicros(wall - 5000000);
  EXPECT_EQ(clock.WallMicros(), wall - 5000000);
  EXPECT_EQ(clock.MonotonicMicros(), mono + 300000000);

  // A negative step never moves time backwards.
  manual->Advance(-10);
  EXPECT_EQ(clock.MonotonicMicros(), mono + 300000000);
}

TEST(ClockTest, ScopeEndRestoresTheSystemClock) {
  platform::Clock* manual_address = nullptr;
  {
    platform::ScopedManualClock manual;
    manual_address = &platform::GetClock();
  }
  EXPECT_NE(&platform::GetClock(), manual_address);
}

TEST(ClockTest, ObserversHearEveryJumpUntilRemoved) {
  platform::ScopedManualClock manual;
  int calls = 0;
  // The returned id is what RemoveObserver takes.
  int id = manual->AddObserver([&] { ++calls; });
  manual->AdvanceSeconds(1);
  // An advance and a wall-clock set each count as a jump.
  manual->SetWallMicros(0);
  EXPECT_EQ(calls, 2);
  manual->RemoveObserver(id);
  manual->AdvanceSeconds(1);
  EXPECT_EQ(calls, 2);
}

}  // namespace
