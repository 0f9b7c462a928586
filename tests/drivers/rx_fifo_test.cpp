// The driver core's receive FIFO on its own: frames and other objects live
// in two rings, and the program must still read them in the order they came;
// every loss gets its notice in the place of the frames lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <sstream>
#include <string>

#include "interfaces/common/rx_fifo.h"

using driver_core::RxFifo;

namespace {

// The sizes the libraries use: qzsim's, a power of two, and socketcan's,
// which is not.
struct Size {
  unsigned size, reserve;
};
class RxFifoSizes : public ::testing::TestWithParam<Size> {};
INSTANTIATE_TEST_SUITE_P(Libraries, RxFifoSizes, ::testing::Values(Size{16384, 64}, Size{3072, 64}),
                         [](const ::testing::TestParamInfo<Size> &p) {
                           return std::to_string(p.param.size);
                         });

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
TEST_P(RxFifoSizes, MixedObjectsComeOutInOrder) {
  const unsigned RX_FIFO_SIZE = GetParam().size;
  const unsigned RX_FRAME_LIMIT = RX_FIFO_SIZE - GetParam().reserve;
  RxFifo fifo(RX_FIFO_SIZE, GetParam().reserve);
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
  EXPECT_GT(maxDepth, std::min(4000u, RX_FRAME_LIMIT));
}

// Full of other objects, then of frames: each ring is used to its end.
TEST_P(RxFifoSizes, EitherKindCanFillIt) {
  const unsigned RX_FIFO_SIZE = GetParam().size;
  const unsigned RX_FRAME_LIMIT = RX_FIFO_SIZE - GetParam().reserve;
  RxFifo fifo(RX_FIFO_SIZE, GetParam().reserve);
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

// ---- losses ----

// A FIFO of 6 objects, 4 of them for frames, run by a script of steps:
//   "f0" a frame of channel 0 (numbered by the steps that offer one), "l1" a
//   loss of channel 1 before the FIFO of frames not counted, "l1:5" one of 5
//   frames, "a" an answer, "p" one object read.
// What the program reads, in order: frame numbers, "A" for an answer,
// "N0/2" for a notice of channel 0 that counts 2 frames ("N0/2+": and more
// not counted); "-" marks a frame that found no room.
std::string Play(const std::string &script, RxFifo &fifo) {
  std::istringstream steps(script);
  std::ostringstream out;
  unsigned frames = 0;
  auto read = [&] {
    ObjectBuffer b;
    if (!fifo.Pop(b))
      return false;
    if (b[OBJ_OID] == OID_CANL2_RECEIVER_OVERFLOW) {
      uint32_t lost;
      bool uncounted;
      ReadOverflowLoss(b, &lost, &uncounted);
      out << "N" << int(b[CH_CHANNEL]) << "/" << lost << (uncounted ? "+ " : " ");
    } else if (b[OBJ_OID] == OID_CANL2_RX_FRAME)
      out << int(b[FRAME_DATA]) << " ";
    else
      out << "A ";
    return true;
  };
  for (std::string step; steps >> step;) {
    unsigned channel = step.size() > 1 ? unsigned(step[1] - '0') : 0;
    if (step[0] == 'f') {
      CanFrame f{};
      f.dlc = 1;
      f.data[0] = uint8_t(frames++);
      if (uint8_t *slot = fifo.AppendFrame(channel))
        BuildFrameObject(slot, OID_CANL2_RX_FRAME, uint8_t(channel), &f, false, 0);
      else
        out << "- ";
    } else if (step[0] == 'l') {
      fifo.NoteLoss(channel, step.size() > 3 ? std::stoull(step.substr(3)) : 0);
    } else if (step[0] == 'a') {
      EXPECT_TRUE(fifo.Room(1)) << step;
      BuildChannelInfo(fifo.Append(), 0, 1, 0, 0);
    } else if (step[0] == 'p') {
      EXPECT_TRUE(read()) << "a read with nothing waiting";
    }
  }
  out << "| ";
  while (read()) {
  }
  return out.str();
}

TEST(RxFifo, EveryLossIsNoticedInItsPlace) {
  struct Case {
    const char *what;
    const char *script;
    const char *read;  // what the steps print, then "|", then the rest read
    uint64_t dropped0, dropped1;
  };
  const Case cases[] = {
      {"frames lost while full: one notice, after the frames before them", "f0 f0 f0 f0 f0 f0",
       "- - | 0 1 2 3 N0/2 ", 2, 0},
      {"the frames after a loss come after its notice", "f0 f0 f0 f0 f0 p f0",
       "- 0 | 1 2 3 N0/1 5 ", 1, 0},
      {"answers use the reserve that frames leave", "f0 f0 f0 f0 a a f0", "- | 0 1 2 3 A A N0/1 ",
       1, 0},
      {"a frame that would overtake a waiting notice is lost too, and counted in it",
       "f0 f0 f0 f0 a a f0 p f0 p f0", "- 0 - 1 | 2 3 A A N0/2 6 ", 2, 0},
      {"each channel its own notice", "f0 f1 f0 f1 f1 f0 p", "- - 0 | 1 2 3 N0/1 N1/1 ", 1, 1},
      {"a loss before the FIFO: noticed at once", "f1 l1:7 f1", "| 0 N1/7 1 ", 0, 0},
      {"a loss before the FIFO not counted: the notice says so", "f1 l1 f1", "| 0 N1/0+ 1 ", 0, 0},
      {"a notice still last in line covers the next loss, and counts it", "l0:3 l0:2 f0 l0 l0:4",
       "| N0/5 0 N0/4+ ", 0, 0},
      {"a loss after its notice was read gets a notice of its own",
       "f0 f0 f0 f0 f0 p p p p p l0:7 f0", "- 0 1 2 3 N0/1 | N0/7 5 ", 1, 0},
      {"a loss before the FIFO while it is full: noticed when there is room",
       "f0 f0 f0 f0 a a l1:9 p", "0 | 1 2 3 A A N1/9 ", 0, 0},
      {"nothing is lost while there is room", "f0 f1 p f0 f1 p p f0 p", "0 1 2 3 | 4 ", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RxFifo fifo(6, 2);
    EXPECT_EQ(Play(c.script, fifo), c.read);
    EXPECT_EQ(fifo.Dropped(0), c.dropped0);
    EXPECT_EQ(fifo.Dropped(1), c.dropped1);
  }
}

TEST(RxFifo, ClearForgetsLossesAndCounts) {
  RxFifo fifo(6, 2);
  EXPECT_EQ(Play("f0 f0 f0 f0 a a f0 f1", fifo), "- - | 0 1 2 3 A A N0/1 N1/1 ");
  EXPECT_EQ(Play("f0 f0 f0 f0 a a f0", fifo), "- | 0 1 2 3 A A N0/1 ");
  EXPECT_EQ(fifo.Dropped(0), 2u) << "counted until reset";
  fifo.ResetDropped(0);
  EXPECT_EQ(fifo.Dropped(0), 0u);
  // Channel 1 has had no frame since its notice, which was read: the loss
  // gets a notice of its own, right after it in the channel's stream.
  EXPECT_EQ(Play("f0 f0 f0 f0 f0 f1", fifo), "- - | 0 1 2 3 N0/1 N1/1 ");
  EXPECT_EQ(fifo.Dropped(1), 2u);
  fifo.Clear();
  EXPECT_EQ(fifo.Count(), 0u);
  EXPECT_EQ(fifo.Dropped(0), 0u);
  EXPECT_EQ(fifo.Dropped(1), 0u);
  EXPECT_EQ(Play("f0 f1", fifo), "| 0 1 ") << "no notice left from before the clear";
}

}  // namespace
