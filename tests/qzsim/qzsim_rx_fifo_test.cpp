// qzsim's receive FIFO on its own: frames and other objects live in two
// rings, and the program must still read them in the order they came.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>

#include "interfaces/qzsim/rx_fifo.h"

using namespace qzsim;

namespace {

// A frame object carrying n in its identifier bytes; another object carrying
// n in a text, long enough not to fit a frame's slot.
void WriteFrame(uint8_t *slot, uint32_t n) {
  CanFrame f{};
  f.id = n & 0x7FF;
  f.dlc = 4;
  PutU32(f.data, n);
  BuildFrameObject(slot, OID_CANL2_RX_FRAME_TS, 0, &f, true, n);
}

void WriteOther(uint8_t *slot, uint32_t n) {
  char text[120];
  snprintf(text, sizeof text, "object %u, padded to a length no frame slot has: %060u", n, n);
  BuildGeneralError(slot, text);
}

struct Expected {
  bool frame;
  uint32_t n;
};

void CheckNext(RxFifo &fifo, const Expected &e) {
  ObjectBuffer buffer = {};
  ASSERT_TRUE(fifo.Pop(buffer));
  ObjectBuffer want = {};
  if (e.frame)
    WriteFrame(want, e.n);
  else
    WriteOther(want, e.n);
  ASSERT_EQ(buffer[OBJ_LEN], want[OBJ_LEN]) << (e.frame ? "frame " : "object ") << e.n;
  ASSERT_EQ(0, memcmp(buffer, want, want[OBJ_LEN])) << (e.frame ? "frame " : "object ") << e.n;
}

// Random runs of frames and other objects, read in random amounts, many
// times around both rings and up to the FIFO's limits.
TEST(RxFifo, MixedObjectsComeOutInOrder) {
  RxFifo fifo;
  std::deque<Expected> expected;
  std::mt19937 random(7);
  uint32_t n = 0;
  unsigned maxDepth = 0;
  unsigned frames = 0;
  for (int round = 0; round < 3000; ++round) {
    unsigned writes = random() % 200;
    for (unsigned i = 0; i < writes; ++i) {
      bool frame = random() % 4 != 0;
      if (frame) {
        // Below the frame limit: a refused frame would queue a notice.
        if (frames == RX_FRAME_LIMIT || !fifo.Room(1))
          break;
        uint8_t *slot = fifo.AppendFrame(0);
        ASSERT_NE(slot, nullptr);
        WriteFrame(slot, n);
        ++frames;
      } else {
        if (!fifo.Room(1))
          break;
        WriteOther(fifo.Append(), n);
      }
      expected.push_back({frame, n++});
    }
    maxDepth = std::max(maxDepth, fifo.Count());
    unsigned reads = random() % 190;
    for (unsigned i = 0; i < reads && !expected.empty(); ++i) {
      CheckNext(fifo, expected.front());
      frames -= expected.front().frame;
      expected.pop_front();
    }
    ASSERT_EQ(fifo.Count(), expected.size());
  }
  while (!expected.empty()) {
    CheckNext(fifo, expected.front());
    expected.pop_front();
  }
  ObjectBuffer buffer;
  EXPECT_FALSE(fifo.Pop(buffer));
  EXPECT_GT(n, 2 * RX_FIFO_SIZE);  // around both rings
  EXPECT_GT(maxDepth, 4000u);
}

// Full of other objects, then of frames: each ring is used to its end.
TEST(RxFifo, EitherKindCanFillIt) {
  RxFifo fifo;
  for (uint32_t n = 0; n < RX_FIFO_SIZE; ++n)
    WriteOther(fifo.Append(), n);
  EXPECT_FALSE(fifo.Room(1));
  for (uint32_t n = 0; n < RX_FIFO_SIZE; ++n)
    CheckNext(fifo, {false, n});
  for (uint32_t n = 0; n < RX_FRAME_LIMIT; ++n) {
    uint8_t *slot = fifo.AppendFrame(1);
    ASSERT_NE(slot, nullptr) << n;
    WriteFrame(slot, n);
  }
  EXPECT_EQ(fifo.AppendFrame(1), nullptr);
  for (uint32_t n = 0; n < RX_FRAME_LIMIT; ++n)
    CheckNext(fifo, {true, n});
}

}  // namespace
