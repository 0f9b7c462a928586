// The times of the objects a driver delivers: the driver's stamps from one
// zero fixed at the first stamped object, unwrapped past 32 bits; the host
// clock otherwise; never backwards.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame_clock.h"

namespace {

constexpr int64_t OPEN = 1734000000000000; // us since 1970: the open's answer read
constexpr int64_t S = 1000000;
constexpr int64_t WRAP = int64_t{1} << 32;
constexpr bool STAMP = true, NONE = false;

struct Step {
  unsigned channel;
  bool stamped;
  uint32_t stamp;
  int64_t hostUs; // when the object was taken
  int64_t wantUs;
};

struct Case {
  const char *what;
  uint32_t resolution0, resolution1;
  std::vector<Step> steps;
};

FrameClock Opened(const Case &c) {
  FrameClock clock{};
  FrameClockOpen(&clock, OPEN);
  FrameClockResolution(&clock, 0, c.resolution0);
  FrameClockResolution(&clock, 1, c.resolution1);
  return clock;
}

TEST(FrameClock, TimesOfStepsFromTheOpen) {
  const int64_t days9 = 9 * 86400 * S;
  const Case cases[] = {
      {"stamps count from the open, in the channel's unit", 100, 100,
       {{0, STAMP, 25, OPEN + 10 * S, OPEN + 2500},
        {0, STAMP, 30000, OPEN + 10 * S, OPEN + 3 * S}}},
      {"a first object quicker than the open's answer fixes the zero before it", 100, 100,
       {{0, STAMP, 10000, OPEN + S - 3000, OPEN + S - 3000},
        {0, STAMP, 10001, OPEN + S - 2980, OPEN + S - 2900}}},
      {"a quicker object later moves no zero: the stamps' differences stay", 100, 100,
       {{0, STAMP, 10000, OPEN + S + 12000, OPEN + S},
        {0, STAMP, 20000, OPEN + 2 * S - 7000, OPEN + 2 * S},
        {0, STAMP, 20001, OPEN + 2 * S - 6990, OPEN + 2 * S + 100}}},
      {"both channels count from one zero, each in its unit", 100, 10,
       {{0, STAMP, 10000, OPEN + S - 3000, OPEN + S - 3000},
        {1, STAMP, 100000, OPEN + S + 1000, OPEN + S - 3000},
        {1, STAMP, 100001, OPEN + S + 1001, OPEN + S - 2990}}},
      {"unwrapped past 32 bits, however long the channel was quiet", 1, 100,
       {{0, STAMP, 0xFFFFFF00u, OPEN + WRAP - 0x100 + 3000, OPEN + WRAP - 0x100},
        {0, STAMP, 0x200u, OPEN + WRAP + 0x300, OPEN + WRAP + 0x200},
        {0, STAMP, 0x1000u, OPEN + 4 * WRAP + 0x1000 + 50000, OPEN + 4 * WRAP + 0x1000},
        {1, STAMP, uint32_t(days9 / 100), OPEN + days9 + 2 * S, OPEN + days9}}},
      {"a stamp a unit older, and the host clock set back: never backwards", 100, 100,
       {{0, STAMP, 1000, OPEN + S, OPEN + 100000},
        {0, STAMP, 999, OPEN + S, OPEN + 100000},
        {1, NONE, 0, OPEN + 5 * S, OPEN + 5 * S},
        {1, NONE, 0, OPEN + 4 * S, OPEN + 5 * S},
        {1, NONE, 0, OPEN + 6 * S, OPEN + 6 * S}}},
      {"objects without a stamp between stamped ones take the previous time", 100, 100,
       {{0, NONE, 0, OPEN + 2 * S, OPEN + 2 * S},
        {0, STAMP, 25000, OPEN + 3 * S, OPEN + 2500000},
        {0, NONE, 0, OPEN + 4 * S, OPEN + 2500000},
        {0, STAMP, 25010, OPEN + 4 * S, OPEN + 2501000}}},
      {"stamps far ahead of the open (counting from elsewhere): anchored at the first", 100, 100,
       {{0, STAMP, 3000000000u, OPEN + S, OPEN + S},
        {0, STAMP, 3000000000u + 20000, OPEN + 3 * S + 1000, OPEN + 3 * S}}},
      {"a first object a minute late still counts from the open", 100, 100,
       {{0, STAMP, 10000, OPEN + 61 * S, OPEN + S}}},
      {"a channel whose stamps lie behind by more than ten minutes: a zero of its own", 1, 100,
       {{0, STAMP, 5, OPEN + 2000 * S, OPEN + 2000 * S},
        {1, STAMP, 20000000, OPEN + 2000 * S + 5, OPEN + 2000 * S},
        {0, STAMP, 1000005, OPEN + 2001 * S + 50, OPEN + 2001 * S}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FrameClock clock = Opened(c);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      EXPECT_EQ(FrameClockTime(&clock, s.channel, s.stamped, s.stamp, s.hostUs), s.wantUs)
          << "step " << i;
    }
  }
}

// Early in a run the console takes objects late, in bursts, and sometimes
// quickly: whatever the moments they are taken at, two stamped objects of a
// channel lie as far apart as their stamps say.
TEST(FrameClock, DifferencesAreTheStampsFromTheFirstObjectOn) {
  struct Early {
    const char *what;
    uint32_t resolution;
    int64_t latencyUs[8]; // of each object, stamped 1, 2, 3, ... units after the first
  };
  const Early cases[] = {
      {"a burst taken together, then a quick one", 100, {9000, 8900, 8800, 8700, 50, 60, 40, 45}},
      {"the first quick, the rest late", 100, {30, 20000, 20000, 21000, 5, 7000, 10, 3}},
      {"latencies shrinking by less than a unit each", 100, {950, 900, 850, 800, 750, 700, 650, 0}},
      {"a microsecond unit, a ten-millisecond burst", 1, {10000, 9999, 9990, 9000, 5000, 1, 2, 0}},
  };
  for (const Early &e : cases) {
    SCOPED_TRACE(e.what);
    FrameClock clock{};
    FrameClockOpen(&clock, OPEN);
    FrameClockResolution(&clock, 0, e.resolution);
    const int64_t trueZero = OPEN - 700; // the driver counted before its answer was read
    int64_t first = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      uint32_t stamp = 5000 + i;
      int64_t happened = trueZero + int64_t(stamp) * e.resolution;
      int64_t t = FrameClockTime(&clock, 0, true, stamp, happened + e.latencyUs[i]);
      if (i == 0)
        first = t;
      EXPECT_EQ(t - first, int64_t(i) * e.resolution) << "object " << i;
      EXPECT_GE(t, happened) << "object " << i << " dated before it happened";
    }
  }
}

TEST(FrameClock, OpensAgainWithoutGoingBack) {
  FrameClock clock{};
  FrameClockOpen(&clock, OPEN);
  EXPECT_EQ(FrameClockTime(&clock, 0, false, 0, OPEN + 5 * S), OPEN + 5 * S);
  // A second run opens the driver again, and a unit set up then.
  FrameClockOpen(&clock, OPEN + 3 * S);
  FrameClockResolution(&clock, 0, 10);
  FrameClockResolution(&clock, 0, 0); // 0 keeps the unit
  EXPECT_EQ(FrameClockTime(&clock, 0, true, 10, OPEN + 3 * S + 5000), OPEN + 5 * S);
  EXPECT_EQ(FrameClockTime(&clock, 0, true, 300000, OPEN + 6 * S + 5000), OPEN + 6 * S);
  // Its zero is that open's, not the first run's.
  EXPECT_EQ(FrameClockTime(&clock, 1, true, 30000, OPEN + 6 * S + 5000), OPEN + 6 * S);
}

} // namespace
