// The BTR0/BTR1 decoder against the SJA1000's documented register values.
#include <gtest/gtest.h>

#include "protocol/bit_timing.h"

namespace {

struct Case {
  uint8_t btr0, btr1;
  uint32_t clockHz;
  uint32_t bitrate, samplePoint, sjw;
  uint32_t cyclesPerBit;
  bool tripleSample;
};

const Case kCases[] = {
    // The usual rates at 16 MHz.
    {0x00, 0x14, SJA1000_CLOCK_HZ, 1000000, 750, 1, 16, false},
    {0x00, 0x16, SJA1000_CLOCK_HZ, 800000, 800, 1, 20, false},
    {0x00, 0x1c, SJA1000_CLOCK_HZ, 500000, 875, 1, 32, false},
    {0x01, 0x1c, SJA1000_CLOCK_HZ, 250000, 875, 1, 64, false},
    {0x03, 0x1c, SJA1000_CLOCK_HZ, 125000, 875, 1, 128, false},
    {0x04, 0x1c, SJA1000_CLOCK_HZ, 100000, 875, 1, 160, false},
    {0x09, 0x1c, SJA1000_CLOCK_HZ, 50000, 875, 1, 320, false},
    {0x31, 0x1c, SJA1000_CLOCK_HZ, 10000, 875, 1, 1600, false},
    // The demo's 125 kbit/s: SJW 4, 11 of 16 quanta before the sample point.
    {0xc3, 0x49, SJA1000_CLOCK_HZ, 125000, 688, 4, 128, false},
    // SJW 2 and 3 change neither rate nor sample point.
    {0x40, 0x1c, SJA1000_CLOCK_HZ, 500000, 875, 2, 32, false},
    {0x81, 0x1c, SJA1000_CLOCK_HZ, 250000, 875, 3, 64, false},
    // Bit 7 of BTR1, triple sampling, does not either.
    {0x00, 0x9c, SJA1000_CLOCK_HZ, 500000, 875, 1, 32, true},
    // The largest prescaler and segments: 64 * 2 * 25 cycles.
    {0x3f, 0x7f, SJA1000_CLOCK_HZ, 5000, 680, 1, 3200, false},
    // The smallest bit: 3 quanta of 2 cycles, sampled after 2.
    {0x00, 0x00, SJA1000_CLOCK_HZ, 2666667, 667, 1, 6, false},
    // Another controller clock: the same registers, another rate.
    {0x00, 0x14, 8000000, 500000, 750, 1, 16, false},
    {0x00, 0x1c, 24000000, 750000, 875, 1, 32, false},
};

TEST(BitTiming, DecodesTheRegisters) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.btr0) << " " << int(c.btr1) << std::dec
                                    << " at " << c.clockHz << " Hz");
    BitTiming t = DecodeBtr(c.btr0, c.btr1, c.clockHz);
    EXPECT_EQ(t.bitrate, c.bitrate);
    EXPECT_EQ(t.samplePoint, c.samplePoint);
    EXPECT_EQ(t.sjw, c.sjw);
    EXPECT_EQ(t.cyclesPerBit, c.cyclesPerBit);
    EXPECT_EQ(t.tripleSample, c.tripleSample);
    EXPECT_EQ(t.quanta, 1 + t.tseg1 + t.tseg2);
    EXPECT_EQ(t.cyclesPerBit, 2 * t.brp * t.quanta);
  }
}

TEST(BitTiming, FieldsOfTheDemoValues) {
  BitTiming t = DecodeBtr(0xc3, 0x49);
  EXPECT_EQ(t.brp, 4u);
  EXPECT_EQ(t.tseg1, 10u);
  EXPECT_EQ(t.tseg2, 5u);
  EXPECT_EQ(t.quanta, 16u);
  EXPECT_EQ(t.bitrate, 125000u) << "16 MHz by default";
}

// A rate into BTR0/BTR1 and back: the table's rates get its values, any
// other the setting sampled nearest 87.5 %; a rate no setting gives exactly
// is refused.
TEST(BitTiming, RatesGiveTheRegistersSampledNearest875) {
  struct Rate {
    uint32_t bitrate;
    bool exact;
    uint8_t btr0, btr1;
    uint32_t samplePoint;
  };
  const Rate rates[] = {
      {1000000, true, 0x00, 0x14, 750}, {800000, true, 0x00, 0x16, 800},
      {500000, true, 0x00, 0x1c, 875},  {250000, true, 0x01, 0x1c, 875},
      {125000, true, 0x03, 0x1c, 875},  {100000, true, 0x04, 0x1c, 875},
      {50000, true, 0x09, 0x1c, 875},   {20000, true, 0x18, 0x1c, 875},
      {10000, true, 0x31, 0x1c, 875},   {7812, false, 0, 0, 0},
      {40000, true, 0x09, 0x2f, 850},  // 20 quanta; 25 would sample at 68 %
      {400000, true, 0x00, 0x2f, 850}, // 20 quanta: 80 % with 10
      {5000, true, 0x3f, 0x7f, 680},   // the slowest: 64 * 2 * 25 cycles
      {83333, false, 0, 0, 0},          {0, false, 0, 0, 0},
      {2000000, false, 0, 0, 0},        {4000000000u, false, 0, 0, 0},
  };
  for (const Rate &r : rates) {
    uint8_t btr0 = 0xEE, btr1 = 0xEE;
    ASSERT_EQ(BtrFromBitrate(r.bitrate, &btr0, &btr1), r.exact) << r.bitrate;
    if (!r.exact)
      continue;
    EXPECT_EQ(btr0, r.btr0) << r.bitrate;
    EXPECT_EQ(btr1, r.btr1) << r.bitrate;
    BitTiming t = DecodeBtr(btr0, btr1);
    EXPECT_EQ(t.bitrate, r.bitrate);
    EXPECT_EQ(SJA1000_CLOCK_HZ % t.cyclesPerBit, 0u) << r.bitrate;
    EXPECT_EQ(t.samplePoint, r.samplePoint) << r.bitrate;
  }
}

// For a rate the calculator refuses, the nearest it takes on either side:
// each of them it takes, and none between them and the rate, looked for one
// bit/s at a time.
TEST(BitTiming, NearestRatesOnEitherSide) {
  struct Near {
    uint32_t bitrate, below, above;
  };
  const Near cases[] = {
      {0, 0, 5000},
      {4999, 0, 5000},
      {7812, 6400, 8000},
      {83333, 80000, 100000},
      {999999, 800000, 1000000},
      {1000001, 1000000, 0},
      {2000000, 1000000, 0},
      {UINT32_MAX, 1000000, 0},
      // A rate it takes has neighbours of its own.
      {500000, 400000, 800000},
  };
  uint8_t btr0, btr1;
  for (const Near &c : cases) {
    uint32_t below = 1, above = 1;
    NearestBitrates(c.bitrate, &below, &above);
    EXPECT_EQ(below, c.below) << c.bitrate;
    EXPECT_EQ(above, c.above) << c.bitrate;
    for (uint32_t rate : {below, above}) {
      if (rate != 0) {
        EXPECT_TRUE(BtrFromBitrate(rate, &btr0, &btr1)) << rate;
      }
    }
    uint32_t from = below + 1, to = above != 0 ? above : c.bitrate;
    for (uint32_t rate = from; rate < to && rate <= 1000000; ++rate) {
      if (rate != c.bitrate) {
        ASSERT_FALSE(BtrFromBitrate(rate, &btr0, &btr1)) << rate << " lies nearer " << c.bitrate;
      }
    }
  }
}

} // namespace
