// The times of log lines: the driver's stamps anchored at the open,
// unwrapped past 32 bits; the host clock otherwise; never backwards.
#include <gtest/gtest.h>

#include "protocol/log_clock.h"

namespace {

constexpr int64_t OPEN = 1734000000000000; // us since 1970
constexpr int64_t S = 1000000;

LogClock Opened(uint32_t resolutionUs) {
  LogClock c{};
  LogClockOpen(&c, OPEN, resolutionUs);
  return c;
}

TEST(LogClock, StampsCountFromTheOpenInTheChannelsUnit) {
  LogClock c = Opened(100);
  EXPECT_EQ(LogClockTime(&c, true, 25, OPEN + 10 * S), OPEN + 2500);
  EXPECT_EQ(LogClockTime(&c, true, 30000, OPEN + 10 * S), OPEN + 3 * S);
  LogClockResolution(&c, 1);
  EXPECT_EQ(LogClockTime(&c, true, 5000000, OPEN + 5 * S + 20000), OPEN + 5 * S);
  LogClockResolution(&c, 0); // 0 keeps the unit
  EXPECT_EQ(LogClockTime(&c, true, 6000000, OPEN + 6 * S), OPEN + 6 * S);
}

// 32 bits of microseconds wrap after 71.6 minutes: the stamp's time is the
// one nearest the host clock, however long the channel was quiet.
TEST(LogClock, UnwrapsPastThirtyTwoBits) {
  LogClock c = Opened(1);
  const int64_t wrap = int64_t(1) << 32;
  EXPECT_EQ(LogClockTime(&c, true, 0xFFFFFF00u, OPEN + wrap - 0x100 + 3000), OPEN + wrap - 0x100);
  EXPECT_EQ(LogClockTime(&c, true, 0x200u, OPEN + wrap + 0x300), OPEN + wrap + 0x200);
  // Three wraps later, after a silence.
  EXPECT_EQ(LogClockTime(&c, true, 0x1000u, OPEN + 4 * wrap + 0x1000 + 50000),
            OPEN + 4 * wrap + 0x1000);
  // At 100 us, many days.
  LogClock d = Opened(100);
  int64_t days9 = 9 * 24 * 3600 * S;
  uint32_t stamp = static_cast<uint32_t>(days9 / 100);
  EXPECT_EQ(LogClockTime(&d, true, stamp, OPEN + days9 + 2 * S), OPEN + days9);
}

TEST(LogClock, NeverBackwardsOnAChannel) {
  LogClock c = Opened(100);
  EXPECT_EQ(LogClockTime(&c, true, 1000, OPEN + S), OPEN + 100000);
  EXPECT_EQ(LogClockTime(&c, true, 999, OPEN + S), OPEN + 100000); // a stamp a unit older
  // The host clock set back: lines keep the last time.
  LogClock h = Opened(100);
  EXPECT_EQ(LogClockTime(&h, false, 0, OPEN + 5 * S), OPEN + 5 * S);
  EXPECT_EQ(LogClockTime(&h, false, 0, OPEN + 4 * S), OPEN + 5 * S);
  EXPECT_EQ(LogClockTime(&h, false, 0, OPEN + 6 * S), OPEN + 6 * S);
  // A new run (a later open) keeps what the channel wrote before.
  LogClockOpen(&h, OPEN + 3 * S, 100);
  EXPECT_EQ(LogClockTime(&h, true, 10, OPEN + 3 * S + 5000), OPEN + 6 * S);
}

// An object without a stamp on a channel whose objects carry stamps (a
// receiver overflow) takes the channel's last time, not the later host time
// that would hold back the frames after it.
TEST(LogClock, UnstampedObjectsBetweenStampedOnes) {
  LogClock c = Opened(100);
  EXPECT_EQ(LogClockTime(&c, false, 0, OPEN + 2 * S), OPEN + 2 * S); // before any stamp: host
  EXPECT_EQ(LogClockTime(&c, true, 25000, OPEN + 3 * S), OPEN + 2500000);
  EXPECT_EQ(LogClockTime(&c, false, 0, OPEN + 4 * S), OPEN + 2500000);
  EXPECT_EQ(LogClockTime(&c, true, 25010, OPEN + 4 * S), OPEN + 2501000);
}

// The zero is read after the driver started counting: an object whose time
// would lie after the moment it was taken moves the zero back, for every
// later line too.
TEST(LogClock, NoObjectLiesAfterTheMomentItWasTaken) {
  LogClock c = Opened(100);
  EXPECT_EQ(LogClockTime(&c, true, 10000, OPEN + S + 12000), OPEN + S);
  EXPECT_EQ(LogClockTime(&c, true, 20000, OPEN + 2 * S - 7000), OPEN + 2 * S - 7000);
  EXPECT_EQ(LogClockTime(&c, true, 30000, OPEN + 3 * S + 5000), OPEN + 3 * S - 7000);
  EXPECT_EQ(LogClockTime(&c, true, 30001, OPEN + 3 * S - 6900), OPEN + 3 * S - 6900);
}

TEST(LogClock, OneDriverClockForBothChannels) {
  LogClock c[2] = {Opened(100), Opened(10)};
  EXPECT_EQ(LogClockTime(&c[0], true, 10000, OPEN + S - 3000), OPEN + S - 3000);
  LogClockShareZero(c, 2);
  EXPECT_EQ(LogClockTime(&c[1], true, 100000, OPEN + S + 1000), OPEN + S - 3000);
  // A channel anchored at its own first stamp keeps its zero.
  LogClock d[2] = {Opened(100), Opened(100)};
  EXPECT_EQ(LogClockTime(&d[1], true, 5, OPEN + 3600 * S), OPEN + 3600 * S);
  EXPECT_EQ(LogClockTime(&d[0], true, 10000, OPEN + S - 3000), OPEN + S - 3000);
  LogClockShareZero(d, 2);
  EXPECT_EQ(LogClockTime(&d[1], true, 15, OPEN + 3600 * S + 5000), OPEN + 3600 * S + 1000);
  EXPECT_EQ(LogClockTime(&d[0], true, 20000, OPEN + 2 * S), OPEN + 2 * S - 3000);
}

// A driver whose stamps count from elsewhere (its power-up) is anchored at
// the channel's first stamp, and counts on from there.
TEST(LogClock, StampsFromAnotherZeroAreAnchoredAtTheFirst) {
  LogClock ahead = Opened(100);
  EXPECT_EQ(LogClockTime(&ahead, true, 3000000000u, OPEN + S), OPEN + S);
  EXPECT_EQ(LogClockTime(&ahead, true, 3000000000u + 20000, OPEN + 3 * S + 1000), OPEN + 3 * S);
  LogClock behind = Opened(1);
  LogClockOpen(&behind, OPEN + 3600 * S, 1);
  EXPECT_EQ(LogClockTime(&behind, true, 5, OPEN + 3600 * S + 2000 * S), OPEN + 5600 * S);
  // A stamp slightly behind the host clock (the object waited) is no reason.
  LogClock late = Opened(100);
  EXPECT_EQ(LogClockTime(&late, true, 10000, OPEN + 61 * S), OPEN + S);
}

} // namespace
