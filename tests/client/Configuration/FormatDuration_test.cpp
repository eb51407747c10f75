#include "client/Configuration/FormatDuration.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct DurationCase {
  int32_t seconds;
  const char* words;
};

void PrintTo(const DurationCase& c, std::ostream* os) {
  *os << c.seconds << " s";
}

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, GivesTheWords) {
  EXPECT_EQ(std::string(FormatDuration(GetParam().seconds).c_str()), GetParam().words)
      << GetParam().seconds << " seconds";
}

INSTANTIATE_TEST_SUITE_P(Durations,
                         FormatDurationTest,
                         ::testing::Values(
                             // Never less than one minute.
                             DurationCase{0, "1 minute"},
                             DurationCase{-100, "1 minute"},
                             DurationCase{std::numeric_limits<int32_t>::min(), "1 minute"},
                             // Rounded to the nearest minute, half a minute rounding up.
                             DurationCase{89, "1 minute"},
                             DurationCase{90, "2 minutes"},
                             DurationCase{3569, "59 minutes"},
                             // A count rounded up to a whole hour reads as hours.
                             DurationCase{3570, "1 hour"},
                             DurationCase{3600, "1 hour"},
                             DurationCase{7200, "2 hours"},
                             DurationCase{3660, "1 hour and 1 minute"},
                             DurationCase{5400, "1 hour and 30 minutes"},
                             DurationCase{7260, "2 hours and 1 minute"},
                             DurationCase{7320, "2 hours and 2 minutes"},
                             // "No limit" must not wrap to a negative count when the half minute
                             // is added.
                             DurationCase{std::numeric_limits<int32_t>::max(),
                                          "596523 hours and 14 minutes"}));

}  // namespace
