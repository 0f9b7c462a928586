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

std::vector<unsigned> Range(unsigned from, unsigned to) {
  std::vector<unsigned> numbers(to - from);
  std::iota(numbers.begin(), numbers.end(), from);
  return numbers;
}

class ReceiveQueue : public ::testing::Test {
protected:
  void SetUp() override {
    TakeAll(); // drops an earlier test left untold
    g_taken.clear();
    g_told.clear();
  }
  void TearDown() override { TakeAll(); }
};

void Fill(unsigned first) {
  ObjectBuffer obj = {};
  for (unsigned i = first; i < first + QUEUE_SLOTS - 1; ++i) {
    EXPECT_FALSE(IsFull());
    Numbered(obj, i);
    Put(obj);
  }
  EXPECT_TRUE(IsFull());
}

// A full queue drops what comes and prints nothing (the reader thread never
// does); the consumer is told of the drop once, where it happened: after
// the objects put before it, before the first one put after it.
TEST_F(ReceiveQueue, HoldsAtMost3999AndTellsADropInItsPlace) {
  StdoutCapture capture;
  Fill(0);
  uint32_t before = QueueDropped(QUEUE_NO_CHANNEL);
  ObjectBuffer obj = {};
  Numbered(obj, 9999);
  Put(obj); // dropped
  EXPECT_EQ(QueueDropped(QUEUE_NO_CHANNEL) - before, 1u);
  EXPECT_TRUE(Take(KeepTaken, KeepDropped));
  EXPECT_FALSE(IsFull());
  Numbered(obj, 4000);
  Put(obj);
  EXPECT_TRUE(IsFull());
  TakeAll();
  EXPECT_FALSE(Take(KeepTaken, KeepDropped));
  EXPECT_EQ(capture.Finish(), "");

  // 0 to 3998, then 4000: the object put while full (9999) is gone, and
  // told between them.
  std::vector<unsigned> expected = Range(0, QUEUE_SLOTS - 1);
  expected.push_back(4000);
  EXPECT_EQ(TakenNumbers(), expected);
  EXPECT_EQ(g_told, (std::vector<ToldDrop>{{QUEUE_SLOTS - 1, QUEUE_NO_CHANNEL, 1}}));
}

// Drops after the last object are told by the Take that finds the queue
// empty, or by TellDropsWhenEmpty, once; not while objects wait before them.
TEST_F(ReceiveQueue, DropsAfterTheLastObjectAreToldWhenTheQueueIsEmpty) {
  Fill(0);
  ObjectBuffer frame = {18, GID_CANL2, OID_CANL2_RX_FRAME, 1};
  Put(frame);
  Put(frame);
  TellDropsWhenEmpty(KeepDropped);
  EXPECT_TRUE(g_told.empty()) << "told before the objects put ahead of the drops";
  for (unsigned i = 0; i < QUEUE_SLOTS - 1; ++i)
    ASSERT_TRUE(Take(KeepTaken, KeepDropped));
  EXPECT_TRUE(g_told.empty());
  TellDropsWhenEmpty(KeepDropped);
  EXPECT_EQ(g_told, (std::vector<ToldDrop>{{QUEUE_SLOTS - 1, 1, 2}}));
  EXPECT_FALSE(Take(KeepTaken, KeepDropped));
  TellDropsWhenEmpty(KeepDropped);
  EXPECT_EQ(g_told.size(), 1u) << "told twice";

  // The same through Take; a consumer without a handler passes drops over.
  Fill(0);
  Put(frame);
  while (Take(KeepTaken)) {
  }
  EXPECT_EQ(g_told.size(), 1u);
  Fill(0);
  Put(frame);
  TakeAll();
  EXPECT_EQ(g_told.size(), 2u);
  EXPECT_EQ(g_told.back(), (ToldDrop{g_taken.size(), 1, 1}));
}

// What a full queue drops is counted per channel for the CAN layer-2 objects
// (the statistics' "queue" losses); other objects count for no channel.
TEST_F(ReceiveQueue, DropsAreCountedAndToldPerChannel) {
  uint32_t before[3] = {QueueDropped(0), QueueDropped(1), QueueDropped(QUEUE_NO_CHANNEL)};
  Fill(0);
  ObjectBuffer frame = {18, GID_CANL2, OID_CANL2_RX_FRAME, 1};
  Put(frame);
  Put(frame);
  frame[CH_CHANNEL] = 0;
  Put(frame);
  ObjectBuffer obj = {};
  Numbered(obj, 1); // byte 3 is 1, but not a channel
  Put(obj);
  ObjectBuffer noChannel = {18, GID_CANL2, OID_CANL2_RX_FRAME, 7};
  Put(noChannel);
  TakeAll();
  EXPECT_EQ(QueueDropped(0) - before[0], 1u);
  EXPECT_EQ(QueueDropped(1) - before[1], 2u);
  EXPECT_EQ(QueueDropped(QUEUE_NO_CHANNEL) - before[2], 2u);
  EXPECT_EQ(QueueDropped(7), 0u);
  const size_t end = QUEUE_SLOTS - 1;
  EXPECT_EQ(g_told, (std::vector<ToldDrop>{{end, 0, 1}, {end, 1, 2}, {end, QUEUE_NO_CHANNEL, 2}}));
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
  Fill(0);
  uint32_t before = QueueDropped(QUEUE_NO_CHANNEL);
  ASSERT_TRUE(Take(PutWhileHandling));
  // Both puts found the queue full: the slot in hand was not free yet.
  EXPECT_EQ(QueueDropped(QUEUE_NO_CHANNEL) - before, 2u);
  EXPECT_TRUE(g_handledIntact);
  EXPECT_EQ(TakenNumbers(), std::vector<unsigned>{0});
  // Freed once handled.
  EXPECT_FALSE(IsFull());
}

// A producer that hardly waits for room, so that the queue drops whenever
// the consumer falls behind, and notes what was dropped; the consumer takes
// with pauses. Every gap in what it takes is told in its
// place, with its size, and nothing else is.
TEST_F(ReceiveQueue, EveryDropIsToldInItsPlaceWhileBothSidesRun) {
  constexpr unsigned COUNT = 200000;
  std::vector<bool> dropped(COUNT);
  std::atomic<bool> done{false};
  std::thread producer([&dropped, &done] {
    ObjectBuffer obj = {};
    for (unsigned i = 0; i < COUNT; ++i) {
      // A moment's wait for room, as the reader thread waits, then the put.
      for (int tries = 0; tries < 3 && IsFull(); ++tries)
        std::this_thread::yield();
      uint32_t before = QueueDropped(QUEUE_NO_CHANNEL);
      Numbered(obj, i & 0xFFFF);
      Put(obj);
      dropped[i] = QueueDropped(QUEUE_NO_CHANNEL) != before;
    }
    done.store(true);
  });
  unsigned takes = 0;
  while (!done.load() || QueuedCount() > 0) {
    if (Take(KeepTaken, KeepDropped) && ++takes % 3000 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  producer.join();
  TakeAll();
  // Walk the numbers: each told drop skips its count of them.
  size_t told = 0;
  unsigned next = 0, gaps = 0;
  for (size_t i = 0; i <= g_taken.size(); ++i) {
    for (; told < g_told.size() && g_told[told].after == i; ++told) {
      for (uint32_t k = 0; k < g_told[told].count; ++k, ++next)
        ASSERT_TRUE(next < COUNT && dropped[next]) << "told as dropped: " << next;
      ++gaps;
    }
    if (i == g_taken.size())
      break;
    ASSERT_LT(next, COUNT);
    ASSERT_FALSE(dropped[next]) << next << " was dropped, not told before object " << i;
    ASSERT_EQ(NumberOf(g_taken[i].data()), next & 0xFFFF) << "object " << i;
    ++next;
  }
  EXPECT_EQ(next, COUNT);
  EXPECT_GT(gaps, 0u) << "the queue never dropped: the case did not arise";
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
