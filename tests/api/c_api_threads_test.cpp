// The two channels of one interface received from two threads at once, as
// python-can's Notifier does with a bus per channel; what is lost on the way
// counted, and a receiver woken by a close.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/api/api_fixture.h"

using namespace zoruda2_test;

namespace {

using namespace std::chrono_literals;

// COUNT frames per channel, delivered in bursts as the two bus-on requests
// are written: together more than the queue holds, each channel's fewer
// than its ring does.
constexpr uint32_t COUNT = 3000;
// More than a ring holds.
constexpr uint32_t MANY = 6000;

// Frames of channel 0 counted from..to0 and of channel 1 from..to1,
// alternating while both have some.
std::string Mixed(uint32_t from0, uint32_t to0, uint32_t from1, uint32_t to1) {
  std::string items;
  while (from0 < to0 || from1 < to1) {
    if (from0 < to0)
      items += " " + CountedFrameHex(0, from0++);
    if (from1 < to1)
      items += " " + CountedFrameHex(1, from1++);
  }
  return items;
}

std::string TwoBursts(uint32_t count = COUNT) {
  return "match 04030800 answer" + Mixed(0, count / 2, 0, count / 2) + "\n" +
         "match 04030801 answer" + Mixed(count / 2, count, count / 2, count) + "\n";
}

zr_open_params BothChannels() {
  zr_open_params o{};
  o.interface = SCRIPTED_DRIVER;
  o.channel[0] = zr_channel_params{1, 255, 0x00, 0x1c, 0xfa, 0x09};
  o.channel[1] = o.channel[0];
  return o;
}

// A channel's frames, each once, in order, none of the other channel's.
void ExpectAllInOrder(const std::vector<zr_event> &got, uint8_t ch, uint32_t count = COUNT) {
  ASSERT_EQ(got.size(), count) << "channel " << int(ch);
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(got[i].kind, ZR_FRAME) << "channel " << int(ch) << " event " << i;
    ASSERT_EQ(got[i].channel, ch) << "event " << i;
    ASSERT_EQ(got[i].id, 0x100u + ch) << "event " << i;
    ASSERT_EQ(Counter(got[i]), i) << "channel " << int(ch);
  }
}

TEST_F(ApiTest, TwoChannelsReceivedFromTwoThreadsLoseAndMixNothing) {
  Script(TwoBursts());
  zr_open_params o = BothChannels();
  ASSERT_EQ(zr_open(&o), ZR_OK) << zr_last_error();
  std::vector<zr_event> got[2];
  std::thread one([&] { got[1] = Receive(1, COUNT); });
  got[0] = Receive(0, COUNT);
  one.join();
  ExpectAllInOrder(got[0], 0);
  ExpectAllInOrder(got[1], 1);
}

// Each channel opened by a caller of its own, the second while the first
// thread is already waiting: the set-up's answer reaches the opener while
// the other thread holds the queue.
TEST_F(ApiTest, SecondChannelOpenedWhileTheFirstReceives) {
  // Channel 1's frames come only once it is in use.
  Script("match 04030800 answer" + Mixed(0, COUNT / 2, 0, 0) + "\n" +
         "match 04030801 answer" + Mixed(COUNT / 2, COUNT, 0, COUNT) + "\n");
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  std::vector<zr_event> got[2];
  std::thread zero([&] { got[0] = Receive(0, COUNT); });
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(Open(1), ZR_OK) << zr_last_error();
  got[1] = Receive(1, COUNT);
  zero.join();
  ExpectAllInOrder(got[0], 0);
  ExpectAllInOrder(got[1], 1);
}

// A channel nobody reads does not hold up the other: its ring fills, and
// what finds it full is one count in a ZR_LOST event, after the events the
// ring kept.
TEST_F(ApiTest, AChannelNobodyReadsLosesItsOwnCounted) {
  Script(TwoBursts(MANY));
  zr_open_params o = BothChannels();
  ASSERT_EQ(zr_open(&o), ZR_OK) << zr_last_error();
  ExpectAllInOrder(Receive(0, MANY), 0, MANY);
  std::vector<zr_event> got = Receive(1, MANY + 1);
  uint32_t frames = 0, lost = 0, next = 0;
  for (const zr_event &e : got) {
    if (e.kind == ZR_LOST) {
      lost += e.count;
      next += e.count;
      continue;
    }
    ASSERT_EQ(e.kind, ZR_FRAME);
    ASSERT_EQ(Counter(e), next++);
    ++frames;
  }
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(frames + lost, MANY);
}

// The queue drops objects while nobody takes them for longer than the
// reader waits for room; the drops come back as ZR_LOST counts.
TEST_F(ApiTest, WhatTheQueueDroppedIsCounted) {
  Script("match 04030800 answer" + Mixed(0, MANY, 0, 0) + "\n");
  ASSERT_EQ(Open(0), ZR_OK) << zr_last_error();
  std::this_thread::sleep_for(1200ms); // the reader's wait for room runs out twice
  uint32_t frames = 0, lost = 0;
  for (const zr_event &e : Receive(0, 2 * MANY)) {
    if (e.kind == ZR_LOST)
      lost += e.count;
    else if (e.kind == ZR_FRAME)
      ++frames;
  }
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(frames + lost, MANY);
}

// zr_close wakes the threads waiting for events; they return at once.
TEST_F(ApiTest, ACloseWakesTheWaitingReceivers) {
  Script("");
  zr_open_params o = BothChannels();
  ASSERT_EQ(zr_open(&o), ZR_OK) << zr_last_error();
  int result[2] = {0, 0};
  std::vector<std::thread> threads;
  for (uint8_t ch = 0; ch < 2; ++ch)
    threads.emplace_back([&result, ch] {
      zr_event e[4];
      // Far longer than the test's limit: only the close ends this wait.
      while ((result[ch] = zr_receive(ch, e, 4, 3600 * 1000)) > 0) {
      }
    });
  std::this_thread::sleep_for(100ms);
  zr_close();
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(result[0], ZR_ERROR);
  EXPECT_EQ(result[1], ZR_ERROR);
}

} // namespace
