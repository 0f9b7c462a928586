// The deadlines of a play's frames.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "console/play/play_line.h"

namespace {

// The deadlines, in microseconds from the play's start at 1000.
std::vector<int64_t> Deadlines(const std::vector<int64_t> &stamps, bool noTime = false,
                               int64_t gapUs = 0, size_t newPassAt = SIZE_MAX) {
  PlayTiming timing;
  PlayTimingStart(&timing, 1000);
  std::vector<int64_t> out;
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (i == newPassAt)
      timing.newPass = true;
    out.push_back(PlayDeadline(&timing, stamps[i], noTime, gapUs) - 1000);
  }
  return out;
}

TEST(PlayTiming, GapsCountFromTheFirstFrameOnAbsoluteDeadlines) {
  const int64_t t0 = 1734000000123456;
  EXPECT_EQ(Deadlines({t0, t0 + 10000, t0 + 30000, t0 + 30000, t0 + 1000000}),
            (std::vector<int64_t>{0, 10000, 30000, 30000, 1000000}));
  // A time stamp that goes back: right after the frame before, and the gaps
  // count on from it.
  EXPECT_EQ(Deadlines({100000, 200000, 150000, 250000, 240000}),
            (std::vector<int64_t>{0, 100000, 100000, 200000, 200000}));
  // A second pass follows the first at once.
  EXPECT_EQ(Deadlines({0, 50000, 0, 50000}, false, 0, 2),
            (std::vector<int64_t>{0, 50000, 50000, 100000}));
}

TEST(PlayTiming, NoTimeAndTheMinimumGap) {
  EXPECT_EQ(Deadlines({0, 70000, 90000}, true), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(Deadlines({0, 70000, 90000}, true, 5000), (std::vector<int64_t>{0, 5000, 10000}));
  // The gap holds frames apart; the log's time line takes over again where
  // it is later, without drift.
  EXPECT_EQ(Deadlines({0, 1000, 20000, 21000, 40000}, false, 5000),
            (std::vector<int64_t>{0, 5000, 20000, 25000, 40000}));
}

} // namespace
