// The console's drains: every object taken goes to HandleObject (through the
// feature table to the display), and a bounded drain leaves in time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "console/drain.h"
#include "receive/queue.h"
#include "tests/support/capture.h"
#include "tests/support/queue_consumer.h"

using namespace zoruda2_test;

namespace {

size_t LineCount(const std::string &text) {
  size_t n = 0;
  for (char c : text)
    n += c == '\n';
  return n;
}

TEST(Drain, ShowsEveryObjectInOrder) {
  ObjectBuffer obj = {};
  std::string expected;
  StdoutCapture capture;
  for (unsigned n = 0; n < 2 * QUEUE_SLOTS; ++n) {
    Numbered(obj, n);
    Put(obj);
    expected += NumberedLine(n);
    if (n % 1000 == 999)
      DrainQueue();
  }
  DrainQueue();
  EXPECT_FALSE(TakeAndHandle());
  EXPECT_EQ(capture.Finish(), expected);
}

TEST(Drain, BoundedDrainReturnsWhileTheProducerKeepsItFull) {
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
  size_t taken = LineCount(capture.Finish());
  stop.store(true);
  producer.join();
  StdoutCapture rest;
  DrainQueue();
  rest.Finish();
  EXPECT_GE(taken, QUEUE_SLOTS - 1u - QUEUE_ROOM_BATCH); // the queue was full, less what the producer lagged
  EXPECT_LE(taken, QUEUE_SLOTS - 1u);
}

TEST(Drain, BoundedDrainStopsWhenItsTimeRunsOut) {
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

} // namespace
