// The receive queue on its own: order, capacity, what a consumer is handed,
// and the wake-ups between the two sides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/queue_consumer.h"

using namespace zoruda2_test;

namespace {

const std::string OVERFLOW_TEXT = "\napplication buffer overflow !!!\n";

std::vector<unsigned> Range(unsigned from, unsigned to) {
  std::vector<unsigned> numbers(to - from);
  std::iota(numbers.begin(), numbers.end(), from);
  return numbers;
}

class ReceiveQueue : public ::testing::Test {
protected:
  void SetUp() override { g_taken.clear(); }
  void TearDown() override {
    StdoutCapture quiet;
    TakeAll();
  }
};

TEST_F(ReceiveQueue, HoldsAtMost3999AndReportsOverflow) {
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
  EXPECT_TRUE(Take(KeepTaken));
  EXPECT_FALSE(IsFull());
  Numbered(obj, 4000);
  Put(obj);
  EXPECT_TRUE(IsFull());
  TakeAll();
  EXPECT_FALSE(Take(KeepTaken));
  EXPECT_EQ(capture.Finish(), OVERFLOW_TEXT);

  // 0 to 3998, then 4000: the object put while full (9999) is gone.
  std::vector<unsigned> expected = Range(0, QUEUE_SLOTS - 1);
  expected.push_back(4000);
  EXPECT_EQ(TakenNumbers(), expected);
}

// What a full queue drops is counted per channel for the CAN layer-2 objects
// (the statistics' "queue" losses); other objects count for no channel.
TEST_F(ReceiveQueue, DropsAreCountedPerChannel) {
  uint32_t before[2] = {QueueDropped(0), QueueDropped(1)};
  ObjectBuffer obj = {};
  StdoutCapture quiet;
  for (unsigned i = 0; i < QUEUE_SLOTS - 1; ++i) {
    Numbered(obj, i);
    Put(obj);
  }
  ObjectBuffer frame = {18, GID_CANL2, OID_CANL2_RX_FRAME, 1};
  Put(frame);
  Put(frame);
  frame[CH_CHANNEL] = 0;
  Put(frame);
  Numbered(obj, 1); // byte 3 is 1, but not a channel
  Put(obj);
  ObjectBuffer noChannel = {18, GID_CANL2, OID_CANL2_RX_FRAME, 7};
  Put(noChannel);
  TakeAll();
  EXPECT_EQ(QueueDropped(0) - before[0], 1u);
  EXPECT_EQ(QueueDropped(1) - before[1], 2u);
  EXPECT_EQ(QueueDropped(7), 0u);
}

TEST_F(ReceiveQueue, KeepsOrderAcrossManyWraps) {
  ObjectBuffer obj = {};
  unsigned n = 0;
  // Batches of a size prime to the ring's, so both indices wrap at every
  // possible offset.
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 997; ++i, ++n) {
      Numbered(obj, n);
      Put(obj);
    }
    TakeAll();
  }
  EXPECT_EQ(TakenNumbers(), Range(0, n));
}

// The whole slot a consumer was last handed.
ObjectBuffer g_slot;
void KeepSlot(const ObjectBuffer object) { memcpy(g_slot, object, sizeof g_slot); }

TEST_F(ReceiveQueue, SlotBytesPastLenAreCleared) {
  // A long object leaves bytes in the slot...
  ObjectBuffer obj;
  memset(obj, 0x77, sizeof obj);
  obj[0] = 255;
  Put(obj);
  TakeAll();
  // ...then 3999 more puts bring the ring back to that slot with a short
  // object.
  ObjectBuffer small = {};
  Numbered(small, 0);
  for (unsigned i = 0; i < QUEUE_SLOTS - 1; ++i) {
    Put(small);
    TakeAll();
  }
  ObjectBuffer frame;
  memset(frame, 0x55, sizeof frame); // bytes past LEN in the reader's buffer are not copied
  frame[0] = 10;
  Put(frame);
  ASSERT_TRUE(Take(KeepSlot));
  EXPECT_EQ(g_slot[0], 10);
  for (size_t i = 1; i < sizeof g_slot; ++i)
    ASSERT_EQ(g_slot[i], i < 10 ? 0x55 : 0) << "byte " << i;
}

// A consumer that tries to put two more objects while it holds the oldest
// one of a full queue, and checks that its object stays as it was.
bool g_handledIntact = false;
void PutWhileHandling(const ObjectBuffer object) {
  ObjectBuffer before;
  memcpy(before, object, sizeof before);
  ObjectBuffer other = {};
  Numbered(other, 7777);
  Put(other);
  Put(other);
  g_handledIntact = memcmp(before, object, sizeof before) == 0;
  KeepTaken(object);
}

TEST_F(ReceiveQueue, TheSlotStaysTheConsumersUntilItIsHandled) {
  ObjectBuffer obj = {};
  for (unsigned i = 0; i < QUEUE_SLOTS - 1; ++i) {
    Numbered(obj, i);
    Put(obj);
  }
  StdoutCapture capture;
  ASSERT_TRUE(Take(PutWhileHandling));
  // Both puts found the queue full: the slot in hand was not free yet.
  EXPECT_EQ(capture.Finish(), OVERFLOW_TEXT + OVERFLOW_TEXT);
  EXPECT_TRUE(g_handledIntact);
  EXPECT_EQ(TakenNumbers(), std::vector<unsigned>{0});
  // Freed once handled.
  EXPECT_FALSE(IsFull());
}

TEST_F(ReceiveQueue, OneProducerOneConsumer) {
  constexpr unsigned COUNT = 60000;
  std::thread producer([] {
    ObjectBuffer obj = {};
    for (unsigned i = 0; i < COUNT; ++i) {
      while (IsFull())
        std::this_thread::yield();
      Numbered(obj, i);
      Put(obj);
    }
  });
  while (g_taken.size() < COUNT)
    Take(KeepTaken);
  producer.join();
  EXPECT_EQ(TakenNumbers(), Range(0, COUNT));
}

TEST_F(ReceiveQueue, AnnouncedWaitsAreWoken) {
  ASSERT_TRUE(QueueEventsInit());
  ObjectBuffer obj = {};
  Numbered(obj, 1);
  // The consumer: no wait while something is there; woken by the next Put.
  Put(obj);
  EXPECT_FALSE(ConsumerWaitBegin());
  TakeAll();
  ASSERT_TRUE(ConsumerWaitBegin());
  Put(obj);
  EXPECT_TRUE(EventWait(ConsumerEvent(), 10000));
  ConsumerWaitEnd();
  TakeAll();
  // The producer: no wait while there is room for a batch; woken by the take
  // that makes that room, not before.
  EXPECT_FALSE(ProducerWaitBegin());
  while (!IsFull())
    Put(obj);
  ASSERT_TRUE(ProducerWaitBegin());
  for (unsigned i = 1; i < QUEUE_ROOM_BATCH; ++i)
    EXPECT_TRUE(Take(KeepTaken));
  EXPECT_FALSE(EventWait(ProducerEvent(), 0));
  EXPECT_TRUE(Take(KeepTaken));
  EXPECT_TRUE(EventWait(ProducerEvent(), 10000));
  ProducerWaitEnd();
}

TEST_F(ReceiveQueue, NoWakeUpIsLostBetweenTwoWaitingSides) {
  // Both sides only ever wait, never poll: a lost wake-up shows as a wait
  // that runs into its (long) time-out.
  ASSERT_TRUE(QueueEventsInit());
  constexpr unsigned COUNT = 30000;
  std::atomic<int> stalls{0};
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
  while (g_taken.size() < COUNT) {
    if (!Take(KeepTaken) && ConsumerWaitBegin()) {
      if (!EventWait(ConsumerEvent(), 5000))
        ++stalls;
      ConsumerWaitEnd();
    }
  }
  producer.join();
  EXPECT_EQ(stalls.load(), 0);
  EXPECT_EQ(TakenNumbers(), Range(0, COUNT));
}

} // namespace
