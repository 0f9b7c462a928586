// A frame's length on the wire: CanFrameBits packs the bits and walks them
// run by run, with a table-driven CRC. Here it is checked against the plain
// definition, one bit at a time. (The VM checks compare the bus load it gives
// with canbusload -e.)
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocol/frame_bits.h"

namespace {

// The definition: the bits from start of frame to the end of the CRC, the
// CRC-15 computed bit by bit, a stuff bit after every five equal bits (the
// stuff bit starting the next run), then the 13 bits of the frame's tail.
unsigned ReferenceFrameBits(const CanFrame &frame) {
  std::vector<uint8_t> bits;
  auto put = [&bits](uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;)
      bits.push_back((value >> i) & 1);
  };
  put(0, 1);
  uint32_t rtr = frame.remote ? 1 : 0;
  if (frame.extended) {
    put(frame.id >> 18, 11);
    put(1, 1);
    put(1, 1);
    put(frame.id & 0x3FFFF, 18);
    put(rtr, 1);
    put(0, 2);
  } else {
    put(frame.id, 11);
    put(rtr, 1);
    put(0, 2);
  }
  put(frame.dlc, 4);
  for (unsigned i = 0; i < FrameDataBytes(&frame); ++i)
    put(frame.data[i], 8);
  uint32_t crc = 0;
  for (uint8_t bit : bits) {
    uint32_t next = bit ^ ((crc >> 14) & 1);
    crc = (crc << 1) & 0x7FFF;
    if (next)
      crc ^= 0x4599;
  }
  put(crc, 15);
  unsigned stuff = 0, run = 1;
  uint8_t last = bits[0];
  for (size_t i = 1; i < bits.size(); ++i) {
    if (bits[i] != last) {
      last = bits[i];
      run = 1;
    } else if (++run == 5) {
      ++stuff;
      last = !last;
      run = 1;
    }
  }
  return unsigned(bits.size()) + stuff + 13;
}

CanFrame Make(uint32_t id, bool extended, bool remote, uint8_t dlc, const uint8_t *data) {
  CanFrame f{};
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.dlc = dlc;
  for (int i = 0; i < 8; ++i)
    f.data[i] = data[i];
  return f;
}

// Runs of equal bits of every length, across the packing's word boundary
// (bit 64 falls in the data of both formats) and at the CRC's edges.
TEST(CanFrameBits, MatchesTheDefinitionOnPatternedFrames) {
  const uint8_t patterns[][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55},
      {0x0F, 0x0F, 0x0F, 0x0F, 0xF0, 0xF0, 0xF0, 0xF0},
      {0x07, 0xC1, 0xF0, 0x7C, 0x1F, 0x07, 0xC1, 0xF0},
      {0x83, 0xE0, 0xF8, 0x3E, 0x0F, 0x83, 0xE0, 0xF8},
  };
  const uint32_t standardIds[] = {0, 0x7FF, 0x555, 0x2AA, 0x0F0, 0x400, 0x001};
  const uint32_t extendedIds[] = {0, 0x1FFFFFFF, 0x15555555, 0x0AAAAAAA, 0x1F07C1F0, 0x00000001};
  int checked = 0;
  for (const uint8_t *data : patterns)
    for (uint8_t dlc = 0; dlc <= 15; ++dlc)
      for (bool remote : {false, true}) {
        for (uint32_t id : standardIds) {
          CanFrame f = Make(id, false, remote, dlc, data);
          ASSERT_EQ(CanFrameBits(&f), ReferenceFrameBits(f)) << "id " << id << " dlc " << int(dlc);
          ++checked;
        }
        for (uint32_t id : extendedIds) {
          CanFrame f = Make(id, true, remote, dlc, data);
          ASSERT_EQ(CanFrameBits(&f), ReferenceFrameBits(f)) << "ext id " << id << " dlc " << int(dlc);
          ++checked;
        }
      }
  EXPECT_EQ(checked, 6 * 16 * 2 * 13);
}

TEST(CanFrameBits, MatchesTheDefinitionOnRandomFrames) {
  std::mt19937 random(20261212);
  for (int n = 0; n < 200000; ++n) {
    uint8_t data[8];
    for (uint8_t &byte : data)
      byte = uint8_t(random());
    // Sparse bits make long runs, and so many stuff bits.
    if (n % 3 == 0)
      for (uint8_t &byte : data)
        byte &= uint8_t(random());
    bool extended = random() & 1;
    uint32_t id = uint32_t(random()) & (extended ? 0x1FFFFFFF : 0x7FF);
    CanFrame f = Make(id, extended, (random() & 7) == 0, uint8_t(random() % 16), data);
    ASSERT_EQ(CanFrameBits(&f), ReferenceFrameBits(f)) << "frame " << n;
  }
}

}  // namespace

// The header's worked example, and the longest and shortest frames.
TEST(CanFrameBits, KnownLengths) {
  const uint8_t zeros[8] = {};
  CanFrame empty = Make(0, false, false, 0, zeros);
  EXPECT_EQ(CanFrameBits(&empty), 53u);
  // Without stuff bits an extended frame of 8 bytes is 131 bits; zeros stuff
  // after every fifth bit at most.
  CanFrame longest = Make(0, true, false, 8, zeros);
  EXPECT_GT(CanFrameBits(&longest), 131u);
  EXPECT_LE(CanFrameBits(&longest), 131u + (118u - 1) / 4);
}
