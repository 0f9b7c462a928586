// The self-test's frames and its delay histogram (console/selftest/selftest_frames.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "console/selftest/selftest_frames.h"

namespace {

// The load frames: extended, 8 bytes, identifiers 2n + channel, n and its
// complement in the data; the pattern's last frame just before them.
TEST(SelftestFrames, LoadFramesFollowThePattern) {
  CanFrame f;
  SelftestFrame(0, SELFTEST_PATTERN_FRAMES - 1, &f);
  EXPECT_TRUE(f.extended && f.remote);
  EXPECT_EQ(f.id, 0x1FFFFFFFu);
  EXPECT_EQ(f.dlc, 8);
  struct Case {
    uint8_t channel;
    uint64_t n;
    uint32_t id;
    uint8_t data[8];
  };
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1, 0, 1, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1, 0x01020304, 0x02040609, {4, 3, 2, 1, 0xFB, 0xFC, 0xFD, 0xFE}},
  };
  for (const Case &c : cases) {
    SelftestFrame(c.channel, SELFTEST_PATTERN_FRAMES + c.n, &f);
    EXPECT_TRUE(f.extended);
    EXPECT_FALSE(f.remote);
    EXPECT_EQ(f.dlc, 8);
    EXPECT_EQ(f.id, c.id) << c.n;
    EXPECT_TRUE(std::equal(f.data, f.data + 8, c.data)) << c.n;
  }
}

// Quantiles against the sorted samples: exact below 128 us, within 1/64
// above; negative delays below the positive ones.
TEST(SelftestFrames, DelayQuantilesAgreeWithTheSortedSamples) {
  static DelayHistogram h; // large: not on the stack
  EXPECT_EQ(DelayQuantile(&h, 0.5), 0);
  std::vector<int64_t> samples;
  for (int64_t v = -300; v <= 5000; v += 7)
    samples.push_back(v);
  samples.push_back(40000000); // one far out
  for (int64_t v : samples)
    DelayAdd(&h, v);
  EXPECT_EQ(h.count, samples.size());
  std::sort(samples.begin(), samples.end());
  for (double q : {0.01, 0.05, 0.5, 0.9, 0.99, 1.0}) {
    size_t rank = static_cast<size_t>(q * samples.size() + 0.999999);
    int64_t want = samples[rank - 1];
    int64_t got = DelayQuantile(&h, q);
    int64_t magnitude = want < 0 ? -want : want;
    int64_t tolerance = magnitude < 128 ? 0 : magnitude / 64 + 1;
    EXPECT_LE(got < want ? want - got : got - want, tolerance) << "q " << q << ": " << want;
  }
}

} // namespace
