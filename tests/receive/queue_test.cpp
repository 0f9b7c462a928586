#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(ReceiveQueue, BoundedDrainReturnsWhileTheProducerKeepsItFull) {
  std::atomic<bool> stop{false};
  StdoutCapture capture;
  std::thread producer([&stop] {
    ObjectBuffer obj = {};
    for (unsigned i = 0; !stop.load(); ++i) {
      while (IsFull() && !stop.load())
        std::this_thread::yield();
      Numbered(obj, i);
      Put(obj);
    }
  });
  while (!IsFull())
    std::this_thread::yield();
  // DrainQueue would never end here; a bounded drain takes at most what was
  // waiting when it began.
  EXPECT_TRUE(DrainQueued(60000)) << "not cut by its time budget";
  size_t taken = Lines(capture.Finish()).size();
  stop.store(true);
  producer.join();
  StdoutCapture rest;
  DrainQueue();
  rest.Finish();
  EXPECT_GE(taken, QUEUE_SLOTS - 1u - QUEUE_ROOM_BATCH); // the queue was full, less what the producer lagged
  EXPECT_LE(taken, QUEUE_SLOTS - 1u);
}

TEST(ReceiveQueue, BoundedDrainStopsWhenItsTimeRunsOut) {
  StdoutCapture capture;
  ObjectBuffer obj = {};
  Numbered(obj, 7);
  for (int i = 0; i < 1000; ++i)
    Put(obj);
  EXPECT_FALSE(DrainQueued(0)) << "a budget of 0 ms ends the drain early";
  EXPECT_GT(QueuedCount(), 0u);
  EXPECT_TRUE(DrainQueued(60000));
  EXPECT_EQ(QueuedCount(), 0u);
  capture.Finish();
}

TEST(ReceiveQueue, AnnouncedWaitsAreWoken) {
  ASSERT_TRUE(QueueEventsInit());
  StdoutCapture capture;
  ObjectBuffer obj = {};
  Numbered(obj, 1);
  // The consumer: no wait while something is there; woken by the next Put.
  Put(obj);
  EXPECT_FALSE(ConsumerWaitBegin());
  DrainQueue();
  ASSERT_TRUE(ConsumerWaitBegin());
  Put(obj);
  EXPECT_TRUE(EventWait(ConsumerEvent(), 10000));
  ConsumerWaitEnd();
  DrainQueue();
  // The producer: no wait while there is room for a batch; woken by the take
  // that makes that room, not before.
  EXPECT_FALSE(ProducerWaitBegin());
  while (!IsFull())
    Put(obj);
  ASSERT_TRUE(ProducerWaitBegin());
  for (unsigned i = 1; i < QUEUE_ROOM_BATCH; ++i)
    EXPECT_TRUE(TakeAndDisplay());
  EXPECT_FALSE(EventWait(ProducerEvent(), 0));
  EXPECT_TRUE(TakeAndDisplay());
  EXPECT_TRUE(EventWait(ProducerEvent(), 10000));
  ProducerWaitEnd();
  DrainQueue();
  capture.Finish();
}

TEST(ReceiveQueue, NoWakeUpIsLostBetweenTwoWaitingSides) {
  // Both sides only ever wait, never poll: a lost wake-up shows as a wait
  // that runs into its (long) time-out.
  ASSERT_TRUE(QueueEventsInit());
  constexpr unsigned COUNT = 30000;
  std::atomic<int> stalls{0};
  std::string output;
  {
    StdoutCapture capture;
    std::thread producer([&stalls] {
      ObjectBuffer obj = {};
      for (unsigned i = 0; i < COUNT; ++i) {
        while (IsFull()) {
          if (ProducerWaitBegin()) {
            if (!EventWait(ProducerEvent(), 5000))
              ++stalls;
            ProducerWaitEnd();
          }
        }
        Numbered(obj, i);
        Put(obj);
        if (i % 1000 == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    for (unsigned taken = 0; taken < COUNT;) {
      if (TakeAndDisplay()) {
        ++taken;
      } else if (ConsumerWaitBegin()) {
        if (!EventWait(ConsumerEvent(), 5000))
          ++stalls;
        ConsumerWaitEnd();
      }
    }
    producer.join();
    output = capture.Finish();
  }
  EXPECT_EQ(stalls.load(), 0);
  std::vector<std::string> lines = Lines(output);
  ASSERT_EQ(lines.size(), COUNT);
  for (unsigned i = 0; i < COUNT; ++i)
    ASSERT_EQ(lines[i], NumberedLine(i)) << i;
}

} // namespace
