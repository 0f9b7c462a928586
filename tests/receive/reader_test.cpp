// The reader thread against the scripted driver, loaded through the binding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "capture/capture.h"
#include "driver/binding.h"
#include "receive/queue.h"
#include "receive/reader.h"
#include "support/proc_count.h"

namespace {

using namespace std::chrono_literals;

int Threads() { return SampleProcess().threads; }

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class ReaderTest : public ::testing::Test {
protected:
  void Load(const std::string &script) {
    std::filesystem::create_directories(TEST_WORK_DIR);
    const std::string path = std::string(TEST_WORK_DIR) + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(path) << script;
    setenv("SCRIPTED_DRIVER_SCRIPT", path.c_str(), 1);
    ErrorText text;
    StdoutCapture quiet;
    LoadDriver(SCRIPTED_DRIVER, text);
    ASSERT_STREQ(text, "");
  }
  // Starts the reader and writes bus-on of channel 0, whose answer is the
  // script's burst; returns once the burst has filled the queue.
  void StartAndFillQueue() {
    ErrorText text;
    StartReader(text);
    const uint8_t busOn[4] = {4, 3, 8, 0};
    ASSERT_TRUE(WriteObject(busOn, text));
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!IsFull() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(IsFull());
  }
  void TearDown() override {
    StopReader();
    ReleaseDriver();
    StdoutCapture quiet;
    DrainQueue();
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

TEST_F(ReaderTest, BurstOnOneSignalIsReadWhole) {
  // One write brings 1500 frames and a last raw object on one signal.
  Load("match 04030800 answer 120319000002000000000102000000000000*1500 05010000ff\n");
  ErrorText text;
  StartReader(text);
  const uint8_t busOn[4] = {4, 3, 8, 0};
  ASSERT_TRUE(WriteObject(busOn, text));
  StdoutCapture capture;
  int taken = 0;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       taken < 1501 && std::chrono::steady_clock::now() < end;)
    if (TakeAndDisplay())
      ++taken;
    else
      std::this_thread::sleep_for(1ms);
  std::string out = capture.Finish();
  EXPECT_EQ(taken, 1501);
  EXPECT_EQ(Count(out, "RX0 ID:S-Id         0=0x00000000 Len:2 01 02\n"), 1500u);
  EXPECT_EQ(out.substr(out.size() - 22), "QzObj: 05 01 00 00 ff\n");
}

TEST_F(ReaderTest, FullQueueDropsAtMostOneObjectPerPause) {
  Load("match 04030800 answer 120319000002000000000102000000000000*6000\n");
  StdoutCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartAndFillQueue());
  auto full = std::chrono::steady_clock::now();
  // Wait for the first overflow report: nothing else is printed meanwhile.
  struct stat captured {};
  for (auto deadline = full + 20s; captured.st_size == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    OutFlush();
    fstat(STDOUT_FILENO, &captured);
  }
  std::this_thread::sleep_for(700ms);
  StopReader();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - full).count();
  DrainQueue();
  std::string out = capture.Finish();
  size_t dropped = Count(out, "\napplication buffer overflow !!!\n");
  EXPECT_GE(dropped, 1u);
  // One drop per 500 ms pause at the most.
  EXPECT_LE(dropped, static_cast<size_t>(seconds / 0.5) + 1) << seconds << " s";
  EXPECT_EQ(Count(out, "RX0 ID:"), static_cast<size_t>(QUEUE_SLOTS - 1));
}

TEST_F(ReaderTest, FullQueueIsFilledAgainAsSoonAsTheConsoleMakesRoom) {
  Load("match 04030800 answer 120319000002000000000102000000000000*8000\n");
  StdoutCapture capture;
  ASSERT_NO_FATAL_FAILURE(StartAndFillQueue());
  // The reader waits for room rather than sleeping: a batch of objects
  // taken is replaced at once, and nothing is dropped.
  double slowest = 0;
  for (int i = 0; i < 10; ++i) {
    for (unsigned k = 0; k < QUEUE_ROOM_BATCH; ++k)
      ASSERT_TRUE(TakeAndDisplay());
    auto taken = std::chrono::steady_clock::now();
    while (!IsFull() && std::chrono::steady_clock::now() < taken + 2s)
      std::this_thread::sleep_for(100us);
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count());
  }
  StopReader();
  EXPECT_LT(slowest, 0.2) << "seconds until the reader filled the queue again";
  DrainQueue();
  std::string out = capture.Finish();
  EXPECT_EQ(Count(out, "overflow"), 0u);
  EXPECT_EQ(QueueHighWater(), QUEUE_SLOTS - 1);
}

} // namespace
