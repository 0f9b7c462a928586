#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "receive/queue.h"

namespace {

// A group-1 object (always shown raw) carrying a 16-bit number.
void Numbered(ObjectBuffer obj, unsigned n) {
  obj[0] = 5;
  obj[1] = 1;
  obj[2] = 0;
  obj[3] = static_cast<uint8_t>(n);
  obj[4] = static_cast<uint8_t>(n >> 8);
}

std::string NumberedLine(unsigned n) {
  char line[64];
  snprintf(line, sizeof line, "QzObj: 05 01 00 %02x %02x\n", n & 0xFF, (n >> 8) & 0xFF);
  return line;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line + "\n");
  return lines;
}

TEST(ReceiveQueue, HoldsAtMost3999AndReportsOverflow) {
  ObjectBuffer obj = {};
  StdoutCapture capture;
  for (unsigned i = 0; i < QUEUE_SLOTS - 1; ++i) {
    EXPECT_FALSE(IsFull());
    Numbered(obj, i);
    Put(obj);
  }
  EXPECT_TRUE(IsFull());
  Numbered(obj, 9999);
  Put(obj); // dropped
  EXPECT_TRUE(TakeAndDisplay());
  EXPECT_FALSE(IsFull());
  Numbered(obj, 4000);
  Put(obj);
  EXPECT_TRUE(IsFull());
  DrainQueue();
  EXPECT_FALSE(TakeAndDisplay());
  std::vector<std::string> lines = Lines(capture.Finish());

  // 0 to 3998, then 4000: the object put while full (9999) is gone.
  ASSERT_EQ(lines.size(), 2u + 4000u);
  EXPECT_EQ(lines[0], "\n");
  EXPECT_EQ(lines[1], "application buffer overflow !!!\n");
  for (unsigned i = 0; i < QUEUE_SLOTS - 1; ++i)
    ASSERT_EQ(lines[2 + i], NumberedLine(i)) << i;
  EXPECT_EQ(lines.back(), NumberedLine(4000));
}

TEST(ReceiveQueue, KeepsOrderAcrossManyWraps) {
  ObjectBuffer obj = {};
  StdoutCapture capture;
  std::string expected;
  unsigned n = 0;
  // Batches of a size prime to the ring's, so both indices wrap at every
  // possible offset.
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 997; ++i, ++n) {
      Numbered(obj, n);
      Put(obj);
      expected += NumberedLine(n);
    }
    DrainQueue();
  }
  EXPECT_EQ(capture.Finish(), expected);
}

TEST(ReceiveQueue, SlotBytesPastLenAreCleared) {
  // A long object leaves bytes in the slot...
  ObjectBuffer obj;
  for (size_t i = 0; i < sizeof obj; ++i)
    obj[i] = 0x77;
  obj[0] = 255;
  obj[1] = 1;
  obj[2] = 0;
  // ...then 3999 more puts bring the ring back to that slot with a short frame
  // whose data length (15) reaches past its LEN.
  StdoutCapture capture;
  Put(obj);
  DrainQueue();
  ObjectBuffer small = {};
  Numbered(small, 0);
  for (unsigned i = 0; i < QUEUE_SLOTS - 1; ++i) {
    Put(small);
    DrainQueue();
  }
  ObjectBuffer frame = {};
  frame[0] = 10;
  frame[1] = 3;
  frame[2] = 25;
  frame[3] = 0;
  frame[5] = 0x0F;
  for (size_t i = 10; i < sizeof frame; ++i)
    frame[i] = 0x55; // bytes past LEN in the reader's buffer are not copied
  Put(frame);
  capture.Finish();
  StdoutCapture frameCapture;
  DrainQueue();
  EXPECT_EQ(frameCapture.Finish(),
            "RX0 ID:S-Id         0=0x00000000 Len:15 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
}

TEST(ReceiveQueue, OneProducerOneConsumer) {
  constexpr unsigned COUNT = 60000;
  std::string output;
  {
    StdoutCapture capture;
    std::thread producer([] {
      ObjectBuffer obj = {};
      for (unsigned i = 0; i < COUNT; ++i) {
        while (IsFull())
          std::this_thread::yield();
        Numbered(obj, i);
        Put(obj);
      }
    });
    unsigned taken = 0;
    while (taken < COUNT)
      taken += TakeAndDisplay() ? 1 : 0;
    producer.join();
    output = capture.Finish();
  }
  std::vector<std::string> lines = Lines(output);
  ASSERT_EQ(lines.size(), COUNT);
  for (unsigned i = 0; i < COUNT; ++i)
    ASSERT_EQ(lines[i], NumberedLine(i)) << i;
}

} // namespace
