// qzsim's simulated bus through the loaded library: frames between the
// channels, the special modes, the transmit FIFO, time stamps, the bus in
// real time and the receive FIFO's overflow. Bus timing and arbitration on a
// simulated clock: qzsim_scheduler_test.cpp.
#include "qzsim_fixture.h"

#include <algorithm>
#include <map>
#include <thread>

using namespace qzsim_test;

namespace {

constexpr uint8_t RX = 25, RX_TS = 27, TX_CONF = 21, TX_CONF_TS = 23;
constexpr uint8_t STATUS = 13, STATUS_TS = 15, OVERFLOW_OID = 19;

bool IsRx(const Bytes &b, uint8_t channel) {
  return IsFor(b, RX, channel) || IsFor(b, RX_TS, channel);
}

// ---- frames between the channels ----

struct LoopCase {
  const char *what;
  uint8_t info;
  Bytes id;
  Bytes data;
  Bytes expectedId;    // bytes 6-9 as received
  Bytes expectedData;  // bytes 10-17 as received
};

class Loopback : public Qzsim, public ::testing::WithParamInterface<bool> {};

TEST_P(Loopback, FrameSentOnChannel0ArrivesOnChannel1) {
  bool stamped = GetParam();
  const LoopCase cases[] = {
      {"standard", 0x03, StandardId(0x123), {0x80, 0x21, 0x22}, {0x24, 0x60, 0, 0}, {0x80, 0x21, 0x22, 0, 0, 0, 0, 0}},
      {"standard 0x7FF, no data", 0x00, StandardId(0x7FF), {}, {0xFF, 0xE0, 0, 0}, Bytes(8, 0)},
      {"bits past a standard identifier", 0x01, {0x24, 0x7F, 0x12, 0x34}, {9}, {0x24, 0x60, 0, 0}, {9, 0, 0, 0, 0, 0, 0, 0}},
      {"extended", 0x88, ExtendedId(0x155), {2, 0x10, 3, 0, 0, 0, 0, 0xEE}, {0, 0, 0x0A, 0xA8}, {2, 0x10, 3, 0, 0, 0, 0, 0xEE}},
      {"extended 29 bits", 0x84, ExtendedId(0x1FFFFFFF), {1, 2, 3, 4}, {0xFF, 0xFF, 0xFF, 0xF8}, {1, 2, 3, 4, 0, 0, 0, 0}},
      {"remote", 0x42, StandardId(0x123), {7, 7}, {0x24, 0x60, 0, 0}, Bytes(8, 0)},
      {"data length 12 carries 8 bytes", 0x0C, StandardId(1), {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0x20, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  Open();
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON)), 0u);
  ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON | (stamped ? TIME_STAMPS : 0), 10)), 0u);
  ReadAll();
  uint32_t lastTime = 0;
  for (const LoopCase &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Write(TransmitRequest(0, c.info, c.id, c.data)), 0u);
    std::vector<Bytes> got = CollectCount([](const Bytes &b) { return IsRx(b, 1); }, 1);
    ASSERT_EQ(got.size(), 1u) << "no confirmation without the mode, nothing else";
    const Bytes &f = got[0];
    ASSERT_EQ(f.size(), stamped ? 22u : 18u);
    EXPECT_EQ(f[2], stamped ? RX_TS : RX);
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(f[5], c.info);
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 10), c.expectedId);
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 18), c.expectedData);
    if (stamped) {
      EXPECT_GT(U32(f, 18), lastTime) << "time stamps advance";
      lastTime = U32(f, 18);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TimeStamps, Loopback, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Stamped" : "Plain"; });

// ---- special modes ----

class Modes : public Qzsim, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(Modes, ConfirmationsAndStatusEventsFollowTheSpecialModes) {
  const uint8_t modes = GetParam();
  const bool ei = modes & ERROR_INDICATION, stamped = modes & TIME_STAMPS;
  Open();
  ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON)), 0u);
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, modes)), 0u);
  if (!(modes & AUTO_BUS_ON)) {
    ASSERT_EQ(Write(ChannelRequest(BUS_ON, 0)), 0u);
  }
  ASSERT_EQ(Write(TransmitRequest(0, 0x02, StandardId(0), {1, 0x11})), 0u);
  std::vector<Bytes> all = CollectCount([](const Bytes &b) { return IsRx(b, 1); }, 1);
  ASSERT_EQ(Write(ChannelRequest(BUS_OFF, 0)), 0u);
  for (Bytes &b : ReadAll())
    all.push_back(b);

  std::vector<uint8_t> expected = {5};
  uint8_t status = stamped ? STATUS_TS : STATUS;
  if (ei)
    expected.push_back(status);
  if (modes & TX_CONFIRMATION)
    expected.push_back(stamped ? TX_CONF_TS : TX_CONF);
  if (ei)
    expected.push_back(status);
  std::vector<uint8_t> channel0;
  std::vector<Bytes> events;
  for (const Bytes &b : all) {
    if (b[1] == 3 && b[3] == 0) {
      channel0.push_back(b[2]);
      if (b[2] == status)
        events.push_back(b);
    }
  }
  EXPECT_EQ(channel0, expected);
  if (ei) {
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].size(), LEN_CHIP_STATUS_STATED) << "with the error state";
    EXPECT_EQ(events[0][4], 0x00) << "bus on";
    EXPECT_EQ(events[0][CS_STATE], CHIP_STATE_ACTIVE);
    EXPECT_EQ(events[1][4], 0x80) << "bus off";
    EXPECT_EQ(events[1][5], 0) << "no controller error";
    EXPECT_EQ(events[1][CS_STATE], CHIP_STATE_BUS_OFF);
    if (stamped) {
      EXPECT_GE(U32(events[1], 6), U32(events[0], 6));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, Modes, ::testing::Range<uint8_t>(0, 16),
                         [](const auto &info) { return "Modes" + std::to_string(info.param); });

TEST_F(Qzsim, SetUpOfABusOnChannelTakesItOffFirst) {
  Open();
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON | ERROR_INDICATION)), 0u);
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON | ERROR_INDICATION)), 0u);
  std::vector<Bytes> got = ReadAll();
  std::vector<Bytes> expected = {{6, 3, 5, 0, 100, 0},
                                 {11, 3, 13, 0, 0x00, 0, 0, 0, 0, 0, CHIP_STATE_ACTIVE},
                                 {11, 3, 13, 0, 0x80, 0, 0, 0, 0, 0, CHIP_STATE_BUS_OFF},
                                 {6, 3, 5, 0, 100, 0},
                                 {11, 3, 13, 0, 0x00, 0, 0, 0, 0, 0, CHIP_STATE_ACTIVE}};
  EXPECT_EQ(got, expected);
}

// ---- who receives ----

TEST_F(Qzsim, OnlyABusOnChannelWithTheSameBitRateReceives) {
  struct Case {
    const char *what;
    Bytes setup1;
    Bytes after;  // a request for channel 1 after its set-up, or empty
    bool receives;
  };
  const Case cases[] = {
      {"same rate, bus on", SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON), {}, true},
      {"same rate by other registers", SetupRequest(1, 0x41, 0x81, AUTO_BUS_ON), {}, true},
      {"other rate", SetupRequest(1, BTR0_500K, BTR1_500K, AUTO_BUS_ON), {}, false},
      {"never bus on", SetupRequest(1, BTR0_1M, BTR1_1M, 0), {}, false},
      {"bus off again", SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON), ChannelRequest(BUS_OFF, 1), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TX_CONFIRMATION)), 0u);
    ASSERT_EQ(Write(c.setup1), 0u);
    if (!c.after.empty()) {
      ASSERT_EQ(Write(c.after), 0u);
    }
    ASSERT_EQ(Write(TransmitRequest(0, 0x01, StandardId(5), {5})), 0u);
    // The reception is queued together with the confirmation.
    std::vector<Bytes> got = CollectCount([](const Bytes &b) { return IsFor(b, TX_CONF, 0); }, 1);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Bytes &b) { return IsRx(b, 1); }),
              c.receives ? 1 : 0);
    ASSERT_EQ(Write(CloseRequest()), 0u);
  }
}

// ---- transmit FIFO ----

TEST_F(Qzsim, FullTransmitFifoRefusesWithStatus2) {
  Open();
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 0)), 0u);
  std::vector<Bytes> answer = ReadAll();
  ASSERT_EQ(answer.size(), 1u);
  const unsigned size = answer[0][4] | answer[0][5] << 8;
  ASSERT_GT(size, 0u);

  // Channel 0 is off the bus: requests wait in its FIFO.
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, TX_CONFIRMATION)), 0u);
  ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON)), 0u);
  for (unsigned i = 0; i < size; ++i)
    ASSERT_EQ(Write(TransmitRequest(0, 0x01, StandardId(1), {uint8_t(i)})), 0u) << i;
  EXPECT_EQ(Write(TransmitRequest(0, 0x01, StandardId(1), {0xFF})), 2u);
  EXPECT_EQ(Write(TransmitRequest(0, 0x01, StandardId(1), {0xFF})), 2u);
  EXPECT_EQ(Write(TransmitRequest(1, 0x01, StandardId(1), {0xFF})), 0u) << "the other FIFO has room";

  ASSERT_EQ(Write(ChannelRequest(BUS_ON, 0)), 0u);
  std::vector<Bytes> got = CollectCount([](const Bytes &b) { return IsFor(b, TX_CONF, 0); }, size);
  std::vector<uint8_t> received;
  for (const Bytes &b : got)
    if (IsRx(b, 1))
      received.push_back(b[10]);
  ASSERT_EQ(received.size(), size) << "every queued frame, no refused one";
  for (unsigned i = 0; i < size; ++i)
    EXPECT_EQ(received[i], uint8_t(i));
  EXPECT_EQ(Write(TransmitRequest(0, 0x01, StandardId(1), {0xAA})), 0u) << "room again";
}

// A full FIFO makes room as the bus carries its frames, not only when the
// simulator's timer thread next looks (every 5 ms): a sender that keeps the
// FIFO full keeps the bus full. A millisecond after the FIFO was found full,
// frames of 8 bytes at 1 Mbit/s (about 0.13 ms each) have left it.
TEST_F(Qzsim, AFullFifoMakesRoomAsTheBusRuns) {
  Open();
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON)), 0u);
  ReadAll();
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int written = 0;
    while (Write(TransmitRequest(0, 0x08, StandardId(0x100), data)) == 0u)
      ASSERT_LT(++written, 1000) << "the FIFO never fills";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Write(TransmitRequest(0, 0x08, StandardId(0x100), data)), 0u);
  }
}

// QZSIM_FAULT=noack: a channel alone on the bus gets no ACK. Its frame is
// never confirmed and stays in its FIFO; its controller tells the warning
// limit and error passive, each with the ACK error's code, and no bus off. A
// second channel on the bus acknowledges it: the frame goes, confirmed, and
// the controller leaves error passive. A bus off clears the state.
TEST_F(Qzsim, NoAckLeavesALoneChannelErrorPassiveUntilAnotherListens) {
  setenv("QZSIM_FAULT", "noack", 1);
  Open();
  ASSERT_EQ(
      Write(SetupRequest(0, BTR0_1M, BTR1_1M, ERROR_INDICATION | AUTO_BUS_ON | TX_CONFIRMATION)),
      0u);
  ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, 0)), 0u);
  ASSERT_EQ(Write(TransmitRequest(0, 0x01, StandardId(0x123), {0x11})), 0u);
  auto isStatus = [](const Bytes &b) { return IsFor(b, STATUS, 0); };
  std::vector<Bytes> got = CollectCount(isStatus, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (Bytes &b : ReadAll())
    got.push_back(b);
  std::vector<Bytes> events;
  for (const Bytes &b : got) {
    EXPECT_FALSE(IsFor(b, TX_CONF, 0)) << "never confirmed alone";
    if (isStatus(b))
      events.push_back(Bytes(b.begin() + 4, b.begin() + 6));
  }
  EXPECT_EQ(events, (std::vector<Bytes>{{0x00, 0x00}, {0x40, 0xD9}, {0x40, 0xD9}}))
      << "bus on, the warning limit, error passive: nothing more";

  ASSERT_EQ(Write(ChannelRequest(BUS_ON, 1)), 0u);
  got = CollectCount([](const Bytes &b) { return IsFor(b, TX_CONF, 0); }, 1);
  events.clear();
  for (const Bytes &b : got)
    if (isStatus(b))
      events.push_back(Bytes(b.begin() + 4, b.begin() + 6));
  EXPECT_EQ(events, (std::vector<Bytes>{{0x40, 0x00}})) << "error active again, still warning";
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Bytes &b) { return IsRx(b, 1); }), 1);

  ASSERT_EQ(Write(ChannelRequest(BUS_OFF, 0)), 0u);
  ASSERT_EQ(Write(ChannelRequest(BUS_ON, 0)), 0u);
  got = ReadAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][4], 0x80);
  EXPECT_EQ(got[1][4], 0x00) << "bus off cleared the error state";
}

// ---- time stamps and the bus in real time ----

// The confirmation on the sending channel and the reception on the other
// carry the moment the frame ended, each in its own channel's resolution.
TEST_F(Qzsim, ConfirmationAndReceptionCarryTheSameMoment) {
  Open();
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TX_CONFIRMATION | TIME_STAMPS, 10)), 0u);
  ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TIME_STAMPS, 1)), 0u);
  ReadAll();
  for (uint8_t i = 0; i < 5; ++i) {
    ASSERT_EQ(Write(TransmitRequest(0, 0x01, StandardId(7), {i})), 0u);
    // Both are queued when the frame ends, the confirmation first.
    std::vector<Bytes> got = CollectCount([](const Bytes &b) { return IsRx(b, 1); }, 1);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(IsFor(got[0], TX_CONF_TS, 0));
    ASSERT_TRUE(IsFor(got[1], RX_TS, 1));
    EXPECT_GT(U32(got[1], 18), 0u);
    EXPECT_EQ(U32(got[0], 18), U32(got[1], 18) / 10) << "frame " << int(i);
  }
}

// The remote node through the whole library, as a smoke test of the timer
// thread: its frames reach both channels in their layout, counted without
// gaps, about one per millisecond, at the same moment on both channels, and
// the bus never runs ahead of the real clock.
TEST_F(Qzsim, RemoteNodeInRealTime) {
  setenv("QZSIM_TRAFFIC", "1000,0x155,ext,6", 1);
  auto before = std::chrono::steady_clock::now();
  Open();
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TIME_STAMPS, 1)), 0u);
  ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON | TIME_STAMPS, 1)), 0u);
  const size_t count = 150;
  std::vector<Bytes> got = Collect([&](const std::vector<Bytes> &all) {
    size_t n0 = 0, n1 = 0;
    for (const Bytes &b : all) {
      n0 += IsRx(b, 0);
      n1 += IsRx(b, 1);
    }
    return n0 >= count && n1 >= count;
  });
  const int64_t elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - before).count();
  std::map<uint32_t, uint32_t> at0;  // sequence number -> time stamp on channel 0
  for (uint8_t channel : {0, 1}) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    std::vector<Bytes> frames;
    for (const Bytes &b : got) {
      ASSERT_FALSE(Is(b, 3, OVERFLOW_OID)) << "the reader keeps up at this rate";
      if (IsRx(b, channel))
        frames.push_back(b);
    }
    ASSERT_GE(frames.size(), count);
    for (size_t i = 0; i < frames.size(); ++i) {
      const Bytes &f = frames[i];
      EXPECT_EQ(f[5], 0x86);
      EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 10), (Bytes{0, 0, 0x0A, 0xA8}));
      EXPECT_EQ(U32(f, 10), U32(frames[0], 10) + i) << "sequence without gaps";
      EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 18), Bytes(4, 0));
      EXPECT_LE(int64_t(U32(f, 18)), elapsedUs) << "not ahead of the real clock";
      if (i > 0) {
        // Frames differ in length only by their stuff bits (1 us a bit).
        EXPECT_NEAR(double(U32(f, 18) - U32(frames[i - 1], 18)), 1000.0, 20.0) << "frame " << i;
      }
      if (channel == 0) {
        at0[U32(f, 10)] = U32(f, 18);
      } else if (at0.count(U32(f, 10))) {
        EXPECT_EQ(at0[U32(f, 10)], U32(f, 18)) << "frame " << U32(f, 10);
      }
    }
  }
}

// ---- receive FIFO overflow ----

// A full-rate node on both channels while nobody reads: frames are dropped,
// and every gap in a channel's sequence is announced by a receiver-overflow
// object for that channel between the frames around the gap, counting the
// frames missing there (a notice read before the loss ended gets another
// right after it).
TEST_F(Qzsim, OverflowIsReportedNeverSilent) {
  setenv("QZSIM_TRAFFIC", "full,0x10,std,4", 1);
  Open();
  ASSERT_EQ(Write(SetupRequest(0, BTR0_1M, BTR1_1M, AUTO_BUS_ON)), 0u);
  ASSERT_EQ(Write(SetupRequest(1, BTR0_1M, BTR1_1M, AUTO_BUS_ON)), 0u);
  // About 25,000 objects per second arrive; the FIFO holds 16384.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<Bytes> got = Collect([](const std::vector<Bytes> &all) {
    size_t notices = 0;
    for (const Bytes &b : all)
      notices += Is(b, 3, OVERFLOW_OID);
    return notices >= 2 && all.size() > 10000;
  });
  ASSERT_EQ(Write(ChannelRequest(BUS_OFF, 0)), 0u);
  ASSERT_EQ(Write(ChannelRequest(BUS_OFF, 1)), 0u);

  for (uint8_t channel : {0, 1}) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    bool haveLast = false, noticeSinceLast = false;
    uint32_t last = 0;
    uint64_t counted = 0; // by the notices since the last frame
    unsigned notices = 0, gaps = 0;
    for (const Bytes &b : got) {
      if (IsFor(b, OVERFLOW_OID, channel)) {
        ASSERT_EQ(b.size(), 9u) << "a notice counts its frames";
        EXPECT_EQ(b[8], 0) << "every frame counted";
        EXPECT_TRUE(haveLast) << "a notice follows the frames before the loss";
        counted += U32(b, 4);
        notices += noticeSinceLast ? 0 : 1;
        noticeSinceLast = true;
      } else if (IsRx(b, channel)) {
        uint32_t seq = U32(b, 10);
        if (haveLast) {
          bool gap = seq != last + 1;
          gaps += gap;
          EXPECT_EQ(gap, noticeSinceLast) << "after frame " << last << " came " << seq;
          EXPECT_EQ(counted, uint64_t(seq - last - 1)) << "after frame " << last;
        }
        haveLast = true;
        noticeSinceLast = false;
        counted = 0;
        last = seq;
      }
    }
    EXPECT_GE(notices, 1u);
    EXPECT_EQ(gaps + (noticeSinceLast ? 1 : 0), notices);
  }
}

}  // namespace
