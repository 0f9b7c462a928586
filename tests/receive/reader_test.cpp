// The reader thread against the scripted driver, loaded through the binding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "driver/binding.h"
#include "receive/queue.h"
#include "receive/reader.h"
#include "tests/support/capture.h"
#include "tests/support/proc_count.h"
#include "tests/support/program_run.h"
#include "tests/support/queue_consumer.h"
#include "tests/support/text.h"

using namespace zoruda2_test;

namespace {

using namespace std::chrono_literals;

int Threads() { return SampleProcess().threads; }

class ReaderTest : public ::testing::Test {
protected:
  void Load(const std::string &script) {
    setenv("SCRIPTED_DRIVER_SCRIPT", PrepareScriptedRun(TEST_WORK_DIR, script).script.c_str(), 1);
    ErrorText text;
    LoadDriver(SCRIPTED_DRIVER, text);
    ASSERT_STREQ(text, "");
  }
  // Starts the reader and writes bus-on of channel 0, whose answer is the
  // script's burst; returns once the burst has filled the queue.
  void StartAndFillQueue() {
    ErrorText text;
    StartReader(text);
    const uint8_t busOn[4] = {4, 3, 8, 0};
    ASSERT_TRUE(WriteDriverObject(busOn, text));
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!IsFull() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(IsFull());
  }
  void SetUp() override {
    TakeAll();
    g_taken.clear();
  }
  void TearDown() override {
    StopReader();
    ReleaseDriver();
    StdoutCapture quiet;
    TakeAll();
  }
};

// Waits (bounded) until the process has this many threads; ended threads
// take a moment to be reaped.
int ThreadsSettledAt(int expected) {
  int n = Threads();
  for (int i = 0; i < 200 && n != expected; ++i) {
    std::this_thread::sleep_for(10ms);
    n = Threads();
  }
  return n;
}

TEST_F(ReaderTest, StartsOnceAndStopsAtOnce) {
  Load("");
  ErrorText text;
  // A first cycle lets a sanitizer's runtime start its own helper thread.
  StartReader(text);
  StopReader();
  EXPECT_FALSE(ReaderActive());
  std::this_thread::sleep_for(50ms);
  const int before = Threads();

  StartReader(text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ReaderState(), READER_RUNNING);
  EXPECT_EQ(ThreadsSettledAt(before + 1), before + 1);

  StartReader(text); // already running: no second thread
  EXPECT_STREQ(text, "");
  EXPECT_EQ(Threads(), before + 1);

  StopReader(); // returns once the thread has ended
  EXPECT_EQ(ReaderState(), READER_STOPPED);
  EXPECT_FALSE(ReaderActive());
  EXPECT_EQ(ThreadsSettledAt(before), before);

  StopReader(); // nothing to stop
  StartReader(text);
  EXPECT_EQ(ReaderState(), READER_RUNNING) << "starts again after a stop";
}

// The objects taken that have exactly these bytes.
size_t CountTaken(const std::vector<uint8_t> &object) {
  size_t n = 0;
  for (const std::vector<uint8_t> &taken : g_taken)
    n += taken == object;
  return n;
}

const std::vector<uint8_t> FRAME = {0x12, 0x03, 0x19, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                    0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(ReaderTest, AFailedStartReturnsAtOnce) {
  CloseReceiveEvent(); // an earlier test's event would be used again
  // No descriptor left for the thread's event.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  ErrorText text;
  auto start = std::chrono::steady_clock::now();
  StartReader(text);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_STREQ(text, "Unable to create QzRdThread");
  EXPECT_FALSE(ReaderActive());
  // No thread to wait for: the handshake's second is not spent.
  EXPECT_LT(seconds, 0.5);
}

TEST_F(ReaderTest, BurstOnOneSignalIsReadWhole) {
  // One write brings 1500 frames and a last raw object on one signal.
  Load("match 04030800 answer 120319000002000000000102000000000000*1500 05010000ff\n");
  ErrorText text;
  StartReader(text);
  const uint8_t busOn[4] = {4, 3, 8, 0};
  ASSERT_TRUE(WriteDriverObject(busOn, text));
  for (auto end = std::chrono::steady_clock::now() + 10s;
       g_taken.size() < 1501 && std::chrono::steady_clock::now() < end;)
    if (!Take(KeepTaken))
      std::this_thread::sleep_for(1ms);
  ASSERT_EQ(g_taken.size(), 1501u);
  EXPECT_EQ(CountTaken(FRAME), 1500u);
  EXPECT_EQ(g_taken.back(), std::vector<uint8_t>({0x05, 0x01, 0x00, 0x00, 0xff}));
}

TEST_F(ReaderTest, FullQueueDropsAtMostOneObjectPerPause) {
  Load("match 04030800 answer 120319000002000000000102000000000000*6000\n");
  StdoutCapture capture;
  uint32_t before = QueueDropped(0);
  ASSERT_NO_FATAL_FAILURE(StartAndFillQueue());
  auto full = std::chrono::steady_clock::now();
  // Wait for the first drop.
  for (auto deadline = full + 20s;
       QueueDropped(0) == before && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(700ms);
  StopReader();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - full).count();
  uint32_t dropped = QueueDropped(0) - before;
  g_told.clear();
  TakeAll();
  EXPECT_GE(dropped, 1u);
  // One drop per 500 ms pause at the most.
  EXPECT_LE(dropped, static_cast<uint32_t>(seconds / 0.5) + 1) << seconds << " s";
  // The reader thread prints nothing: the consumer is told, after the
  // objects that filled the queue.
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(g_told, (std::vector<ToldDrop>{{QUEUE_SLOTS - 1, 0, dropped}}));
  EXPECT_EQ(CountTaken(FRAME), static_cast<size_t>(QUEUE_SLOTS - 1));
}

TEST_F(ReaderTest, FullQueueIsFilledAgainAsSoonAsTheConsoleMakesRoom) {
  Load("match 04030800 answer 120319000002000000000102000000000000*8000\n");
  StdoutCapture capture;
  uint32_t before = QueueDropped(0);
  ASSERT_NO_FATAL_FAILURE(StartAndFillQueue());
  // The reader waits for room rather than sleeping: a batch of objects
  // taken is replaced at once, and nothing is dropped.
  double slowest = 0;
  for (int i = 0; i < 10; ++i) {
    for (unsigned k = 0; k < QUEUE_ROOM_BATCH; ++k)
      ASSERT_TRUE(Take(KeepTaken));
    auto taken = std::chrono::steady_clock::now();
    while (!IsFull() && std::chrono::steady_clock::now() < taken + 2s)
      std::this_thread::sleep_for(100us);
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count());
  }
  StopReader();
  EXPECT_LT(slowest, 0.2) << "seconds until the reader filled the queue again";
  TakeAll();
  EXPECT_EQ(QueueDropped(0), before);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(QueueHighWater(), QUEUE_SLOTS - 1);
}

} // namespace
