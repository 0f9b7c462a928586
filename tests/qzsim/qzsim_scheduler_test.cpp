// qzsim's bus scheduler on a simulated clock: bus timing at several bit
// rates, arbitration order, the moments frames end, and the remote node's
// schedule. Deterministic: the test decides what time it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "interfaces/qzsim/bus.h"
#include "interfaces/qzsim/can_frame.h"

using namespace qzsim;

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t SECOND = 1'000'000'000;

// Bounds of a frame's length on the wire in bits, interframe space included:
// without stuff bits, and with a stuff bit after every fourth bit of the
// stuffed part (start of frame to CRC) past the first. Independent of
// FrameBits, which the exact checks below use.
struct BitBounds {
  unsigned min, max;
};
BitBounds FrameBitBounds(bool extended, unsigned dataBytes) {
  unsigned stuffed = (extended ? 54 : 34) + 8 * dataBytes;
  unsigned tail = 13;
  return {stuffed + tail, stuffed + tail + (stuffed - 1) / 4};
}

CanFrame Frame(uint32_t id, bool extended = false, uint8_t dlc = 0, uint8_t fill = 0,
               bool remote = false) {
  CanFrame f{};
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.dlc = dlc;
  for (uint8_t &b : f.data)
    b = fill;
  return f;
}

TrafficSpec Traffic(const char *setting) {
  TrafficSpec spec;
  EXPECT_EQ(ParseTraffic(setting, spec), "") << setting;
  return spec;
}

// The bus and the simulated clock that drives it.
struct Sim {
  Bus bus;
  int64_t now = 0;
  std::vector<Completion> done;

  explicit Sim(const TrafficSpec &traffic = TrafficSpec()) { bus.Reset(traffic); }
  // Advances the clock to t, as the timer thread does when it wakes.
  void AdvanceTo(int64_t t) {
    now = t;
    Completion c;
    while (bus.Complete(now, c))
      done.push_back(c);
  }
  // Advances in ticks until count frames have completed (or a bound passes).
  void RunFor(size_t count, int64_t tick = 5 * MS) {
    while (done.size() < count && now < 100 * SECOND)
      AdvanceTo(now + tick);
    ASSERT_GE(done.size(), count);
  }
};

struct Rate {
  const char *name;
  uint8_t btr0, btr1;
  int64_t bitNs;
};
const Rate RATES[] = {
    {"1M", 0x00, 0x14, 1000},
    {"500k", 0x00, 0x1C, 2000},
    {"125k_demo", 0xC3, 0x49, 8000},
    {"125k", 0x03, 0x1C, 8000},
};

class Timing : public ::testing::TestWithParam<Rate> {};

TEST_P(Timing, BitCyclesGiveTheBitTime) {
  const Rate rate = GetParam();
  EXPECT_EQ(int64_t(DecodeBtr(rate.btr0, rate.btr1).cyclesPerBit) * 1'000'000 / CLOCK_KHZ, rate.bitNs);
}

// Channel 0 is kept busy by a writer that outpaces the bus: its frames go
// back to back, each exactly as long as its bits, and channel 1 receives
// each at the moment it ends.
TEST_P(Timing, ChannelFrameRateIsCappedByTheBitRate) {
  const Rate rate = GetParam();
  const unsigned frames = 400;
  Sim sim;
  for (unsigned c : {0u, 1u}) {
    sim.bus.SetUp(c, DecodeBtr(rate.btr0, rate.btr1).cyclesPerBit, 0);
    sim.bus.On(c, 0);
  }
  unsigned sent = 0, refused = 0;
  while (sim.done.size() < frames) {
    while (sent < frames && sim.bus.Transmit(0, Frame(0x321, false, 8, uint8_t(sent)), sim.now))
      ++sent;
    refused += sent < frames;
    int64_t next;
    ASSERT_TRUE(sim.bus.NextEnd(&next));
    sim.AdvanceTo(next);
  }
  EXPECT_GT(refused, 0u) << "the writer met a full transmit FIFO";
  const BitBounds bounds = FrameBitBounds(false, 8);
  for (size_t i = 0; i < sim.done.size(); ++i) {
    const Completion &c = sim.done[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(c.source, 0u);
    ASSERT_EQ(c.frame.data[0], uint8_t(i)) << "in the order written";
    EXPECT_FALSE(c.received[0]);
    EXPECT_TRUE(c.received[1]);
    int64_t length = FrameBits(c.frame) * rate.bitNs;
    ASSERT_EQ(c.end - (i == 0 ? 0 : sim.done[i - 1].end), length) << "back to back";
    ASSERT_GE(length, bounds.min * rate.bitNs);
    ASSERT_LE(length, bounds.max * rate.bitNs);
  }
  double perSecond = (frames - 1) * 1e9 / double(sim.done.back().end - sim.done.front().end);
  double limit = 1e9 / (bounds.min * double(rate.bitNs));
  std::cout << "[ figure ] " << rate.name << ": " << perSecond
            << " frames per simulated second (bus limit " << limit << ")\n";
  RecordProperty("frames_per_simulated_second", int(perSecond));
  EXPECT_LE(perSecond, limit);
}

// A remote node at "full" rate keeps the bus busy from the moment a channel
// goes on the bus: consecutive frames back to back, counting from 0.
TEST_P(Timing, FullRateRemoteNodeFillsTheBusBackToBack) {
  const Rate rate = GetParam();
  Sim sim(Traffic("full,0x123,std,8"));
  const int64_t onAt = 3 * MS + 17;
  sim.bus.SetUp(1, DecodeBtr(rate.btr0, rate.btr1).cyclesPerBit, 0);
  sim.AdvanceTo(onAt);
  sim.bus.On(1, onAt);
  sim.RunFor(300);
  const BitBounds bounds = FrameBitBounds(false, 8);
  int64_t start = onAt;
  for (size_t i = 0; i < sim.done.size(); ++i) {
    const Completion &c = sim.done[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(c.source, REMOTE_NODE);
    ASSERT_EQ(GetU32(c.frame.data), i) << "the node's counter";
    EXPECT_TRUE(c.received[1]);
    EXPECT_FALSE(c.received[0]) << "channel 0 is not on the bus";
    int64_t length = FrameBits(c.frame) * rate.bitNs;
    ASSERT_EQ(c.end, start + length);
    ASSERT_GE(length, bounds.min * rate.bitNs);
    ASSERT_LE(length, bounds.max * rate.bitNs);
    start = c.end;
  }
  double perSecond = (sim.done.size() - 1) * 1e9 / double(sim.done.back().end - sim.done.front().end);
  std::cout << "[ figure ] " << rate.name << ": remote node at full rate, " << perSecond
            << " frames per simulated second\n";
}

INSTANTIATE_TEST_SUITE_P(BitRates, Timing, ::testing::ValuesIn(RATES),
                         [](const auto &info) { return std::string(info.param.name); });

// How often the bus is advanced changes when frames are delivered, never
// where they lie on the bus.
TEST(Schedule, DoesNotDependOnHowOftenTheBusIsAdvanced) {
  auto run = [](int64_t tick) {
    Sim sim(Traffic("1500,0x7F0"));
    for (unsigned c : {0u, 1u})
      sim.bus.SetUp(c, DecodeBtr(0x00, 0x1C).cyclesPerBit, 0);
    sim.bus.On(1, 0);
    sim.bus.On(0, 2 * MS);  // frames written before wait for the bus-on
    for (uint8_t i = 0; i < 20; ++i)
      EXPECT_TRUE(sim.bus.Transmit(0, Frame(0x10 + i, i % 2, i % 9, i), 0));
    sim.AdvanceTo(tick);
    while (sim.now < 50 * MS)
      sim.AdvanceTo(sim.now + tick);
    return sim.done;
  };
  std::vector<Completion> fine = run(1000), coarse = run(5 * MS), once = run(50 * MS);
  ASSERT_GE(fine.size(), 80u);
  for (const std::vector<Completion> *other : {&coarse, &once}) {
    ASSERT_EQ(other->size(), fine.size());
    for (size_t i = 0; i < fine.size(); ++i) {
      EXPECT_EQ((*other)[i].source, fine[i].source) << i;
      EXPECT_EQ((*other)[i].end, fine[i].end) << i;
      EXPECT_EQ((*other)[i].frame.id, fine[i].frame.id) << i;
    }
  }
  for (const Completion &c : fine) {
    if (c.source == 0) {
      EXPECT_GT(c.end, 2 * MS) << "not before the channel is on the bus";
    }
  }
}

// ---- arbitration ----

struct ArbitrationCase {
  const char *what;
  CanFrame channel0, channel1;
  const char *node;  // the remote node's setting, or null
  std::vector<unsigned> order;
};

// Frames on both channels and the node are all ready at the moment the
// channels go on the bus; they leave in arbitration order.
TEST(Arbitration, FramesReadyTogetherLeaveInArbitrationOrder) {
  const ArbitrationCase cases[] = {
      {"lower identifier first", Frame(0x200), Frame(0x100), nullptr, {1, 0}},
      {"data before remote", Frame(0x100, false, 2, 0, true), Frame(0x100, false, 2), nullptr, {1, 0}},
      {"standard before extended of the same base", Frame(0x100u << 18, true), Frame(0x100), nullptr, {1, 0}},
      {"extended with a lower base first", Frame(0x0FFu << 18 | 0x3FFFF, true), Frame(0x100), nullptr, {0, 1}},
      {"lower identifier extension first", Frame(0x12345679, true), Frame(0x12345678, true), nullptr, {1, 0}},
      {"equal frames: lower channel first", Frame(0x55, false, 1), Frame(0x55, false, 1), nullptr, {0, 1}},
      {"channel below the node", Frame(0x050), Frame(0x300), "100,0x100", {0, REMOTE_NODE, 1}},
      {"node below both channels", Frame(0x200), Frame(0x300), "100,0x100", {REMOTE_NODE, 0, 1}},
      {"a full-rate node below them keeps the bus", Frame(0x200), Frame(0x300), "full,0x100",
       {REMOTE_NODE, REMOTE_NODE, REMOTE_NODE}},
  };
  for (const ArbitrationCase &c : cases) {
    SCOPED_TRACE(c.what);
    Sim sim(c.node ? Traffic(c.node) : TrafficSpec());
    for (unsigned ch : {0u, 1u})
      sim.bus.SetUp(ch, DecodeBtr(0x00, 0x14).cyclesPerBit, 0);
    ASSERT_TRUE(sim.bus.Transmit(0, c.channel0, 0));
    ASSERT_TRUE(sim.bus.Transmit(1, c.channel1, 0));
    sim.bus.On(0, MS);
    sim.bus.On(1, MS);
    sim.RunFor(c.order.size(), 1000);
    std::vector<unsigned> order;
    for (size_t i = 0; i < c.order.size(); ++i)
      order.push_back(sim.done[i].source);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(sim.done[0].end, MS + FrameBits(sim.done[0].frame) * 1000);
    for (size_t i = 1; i < c.order.size(); ++i)
      EXPECT_EQ(sim.done[i].end, sim.done[i - 1].end + FrameBits(sim.done[i].frame) * 1000);
  }
}

// Frames written while the node's frame is on the bus wait for it to end,
// then win the bus against the node's next one, back to back.
TEST(Arbitration, ChannelFramesWinAgainstAFullRateNode) {
  Sim sim(Traffic("full,0x100"));
  sim.bus.SetUp(0, DecodeBtr(0x00, 0x14).cyclesPerBit, 0);
  sim.bus.On(0, 0);
  sim.AdvanceTo(50'000);
  size_t before = sim.done.size();
  for (uint8_t i = 0; i < 10; ++i)
    ASSERT_TRUE(sim.bus.Transmit(0, Frame(0x050, false, 1, i), sim.now));
  sim.RunFor(before + 12, 1000);
  // The node's frame that was on the bus at the writes ends first.
  ASSERT_EQ(sim.done[before].source, REMOTE_NODE);
  EXPECT_GT(sim.done[before].end, 50'000);
  for (uint8_t i = 0; i < 10; ++i) {
    const Completion &c = sim.done[before + 1 + i];
    ASSERT_EQ(c.source, 0u);
    EXPECT_EQ(c.frame.data[0], i);
    EXPECT_EQ(c.end, sim.done[before + i].end + FrameBits(c.frame) * 1000);
  }
  EXPECT_EQ(sim.done[before + 11].source, REMOTE_NODE);
}

// ---- the remote node's schedule ----

struct NodeCase {
  const char *setting;
  uint32_t id;
  bool extended;
  uint8_t length;
  uint32_t rate;
};

class NodeRate : public ::testing::TestWithParam<NodeCase> {};

// The k-th frame starts at its nominal moment, k / rate seconds after the
// node began, and ends its length later; over more than a second, so that
// the schedule's restart at every full second is crossed.
TEST_P(NodeRate, FramesStartOnTheNodesSchedule) {
  const NodeCase t = GetParam();
  Sim sim(Traffic(t.setting));
  for (unsigned c : {0u, 1u})
    sim.bus.SetUp(c, DecodeBtr(0x00, 0x14).cyclesPerBit, 0);
  const int64_t onAt = 7 * MS + 123;
  sim.bus.On(0, onAt);
  sim.bus.On(1, onAt);
  const size_t count = t.rate + 50;
  sim.RunFor(count);
  for (size_t k = 0; k < count; ++k) {
    const Completion &c = sim.done[k];
    SCOPED_TRACE("frame " + std::to_string(k));
    ASSERT_EQ(c.source, REMOTE_NODE);
    EXPECT_TRUE(c.received[0] && c.received[1]) << "both channels hear it at its end";
    EXPECT_EQ(c.frame.id, t.id);
    EXPECT_EQ(c.frame.extended, t.extended);
    EXPECT_FALSE(c.frame.remote);
    EXPECT_EQ(c.frame.dlc, t.length);
    EXPECT_EQ(GetU32(c.frame.data), k) << "counted without gaps";
    for (size_t b = 4; b < 8; ++b)
      EXPECT_EQ(c.frame.data[b], 0) << "byte " << b;
    int64_t nominal = onAt + int64_t(k) * SECOND / t.rate;
    ASSERT_EQ(c.end, nominal + FrameBits(c.frame) * 1000);
  }
}

const NodeCase NODES[] = {
    {"1000,0x155,ext,6", 0x155, true, 6, 1000},
    {"400", 0x100, false, 8, 400},
    {" 2000 , 0x7FF , STD , 4 ", 0x7FF, false, 4, 2000},
};
INSTANTIATE_TEST_SUITE_P(Settings, NodeRate, ::testing::ValuesIn(NODES),
                         [](const auto &info) { return std::to_string(info.index); });

// A rate above what the bus carries becomes "full": back to back.
TEST(NodeRate, ARateAboveTheBusBecomesFull) {
  Sim sim(Traffic("20000,0x100,std,8"));
  sim.bus.SetUp(0, DecodeBtr(0x03, 0x1C).cyclesPerBit, 0);  // 125 kbit/s: about 1,000 frames per second
  sim.bus.On(0, 0);
  sim.RunFor(200);
  for (size_t k = 1; k < sim.done.size(); ++k)
    ASSERT_EQ(sim.done[k].end, sim.done[k - 1].end + FrameBits(sim.done[k].frame) * 8000) << k;
}

TEST(NodeRate, TheNodeWaitsForAChannelOnTheBusAndStopsWithTheLast) {
  Sim sim(Traffic("full"));
  sim.bus.SetUp(0, DecodeBtr(0x00, 0x14).cyclesPerBit, 0);
  sim.bus.SetUp(1, DecodeBtr(0x00, 0x1C).cyclesPerBit, 0);
  sim.AdvanceTo(SECOND);
  int64_t next;
  EXPECT_FALSE(sim.bus.NextEnd(&next)) << "nobody would acknowledge its frames";
  EXPECT_TRUE(sim.done.empty());

  sim.bus.On(1, SECOND);  // 500 kbit/s
  sim.bus.On(0, SECOND);  // the node keeps the lowest-numbered channel's rate
  sim.RunFor(3, 1000);
  EXPECT_EQ(GetU32(sim.done[0].frame.data), 0u) << "the node's first frame";
  EXPECT_EQ(sim.done[0].end, SECOND + FrameBits(sim.done[0].frame) * 1000);
  EXPECT_TRUE(sim.done[0].received[0]);
  EXPECT_FALSE(sim.done[0].received[1]) << "channel 1 runs at another rate";

  sim.bus.Off(0, sim.now);
  sim.bus.Off(1, sim.now);
  size_t sent = sim.done.size();
  sim.AdvanceTo(sim.now + SECOND);
  EXPECT_EQ(sim.done.size(), sent);
  EXPECT_FALSE(sim.bus.NextEnd(&next));
}

// The words of the setting in any case, and nothing that only begins like one.
TEST(NodeRate, SettingWords) {
  struct Case {
    const char *setting;
    bool valid, full, extended;
  };
  const Case cases[] = {
      {"FULL", true, true, false},     {"Full,0x10,EXT", true, true, true},
      {"10,0x10,Std", true, false, false}, {"fullest", false, false, false},
      {"10,0x10,exte", false, false, false}, {"10,0x10,st", false, false, false},
      {"10,0x10,", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    TrafficSpec spec;
    std::string reason = ParseTraffic(c.setting, spec);
    EXPECT_EQ(reason.empty(), c.valid) << reason;
    if (c.valid) {
      EXPECT_TRUE(spec.enabled);
      EXPECT_EQ(spec.full, c.full);
      EXPECT_EQ(spec.extended, c.extended);
    }
  }
}

// ---- the transmit FIFO ----

TEST(TransmitFifo, HoldsItsSizeAndLosesItsFramesWithTheBus) {
  struct Case {
    const char *what;
    void (*reset)(Bus &bus, int64_t now);  // what happens to the full FIFO
    bool framesSurvive;
  };
  const Case cases[] = {
      {"bus on", [](Bus &bus, int64_t now) { bus.On(0, now); }, true},
      {"bus off", [](Bus &bus, int64_t now) { bus.Off(0, now); bus.On(0, now); }, false},
      {"set-up", [](Bus &bus, int64_t now) { bus.SetUp(0, DecodeBtr(0x00, 0x14).cyclesPerBit, now); bus.On(0, now); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sim sim;
    sim.bus.SetUp(0, DecodeBtr(0x00, 0x14).cyclesPerBit, 0);
    for (unsigned i = 0; i < TX_FIFO_SIZE; ++i)
      ASSERT_TRUE(sim.bus.Transmit(0, Frame(1, false, 1, uint8_t(i)), 0)) << i;
    EXPECT_FALSE(sim.bus.Transmit(0, Frame(1), 0)) << "full";
    int64_t next;
    EXPECT_FALSE(sim.bus.NextEnd(&next)) << "off the bus: frames wait";
    c.reset(sim.bus, MS);
    sim.AdvanceTo(SECOND);
    EXPECT_EQ(sim.done.size(), c.framesSurvive ? TX_FIFO_SIZE : 0u);
    EXPECT_TRUE(sim.bus.Transmit(0, Frame(1), SECOND)) << "room again";
  }
}

// ---- acknowledgement (QZSIM_FAULT=noack) ----

// Who acknowledges a frame of channel 0 alone on the bus (channel 1 as
// given): the segment itself unless the nodes must, otherwise only a node
// that receives it.
TEST(Acknowledge, OnlyANodeThatReceivesTheFrameAcknowledgesIt) {
  const struct {
    const char *what;
    bool nodesAck;
    const char *node; // the remote node's setting, or null
    bool channel1On;
    uint8_t channel1Btr0; // its bit rate: 0x00 as channel 0, 0x01 half of it
    bool acked;
  } cases[] = {
      {"the segment acknowledges", false, nullptr, false, 0x00, true},
      {"alone on the bus", true, nullptr, false, 0x00, false},
      {"channel 1 listens", true, nullptr, true, 0x00, true},
      {"channel 1 at another bit rate", true, nullptr, true, 0x01, false},
      {"the remote node listens", true, "1,0x7FF", false, 0x00, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Sim sim(c.node ? Traffic(c.node) : TrafficSpec());
    sim.bus.RequireAck(c.nodesAck);
    sim.bus.SetUp(0, DecodeBtr(0x00, 0x14).cyclesPerBit, 0);
    sim.bus.SetUp(1, DecodeBtr(c.channel1Btr0, 0x14).cyclesPerBit, 0);
    sim.bus.On(0, 0);
    if (c.channel1On)
      sim.bus.On(1, 0);
    ASSERT_TRUE(sim.bus.Transmit(0, Frame(0x123, false, 1, 0x11), 0));
    sim.AdvanceTo(MS);
    std::vector<Completion> mine;
    for (const Completion &d : sim.done)
      if (d.source == 0)
        mine.push_back(d);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine[0].acked, c.acked);
    if (c.acked) {
      EXPECT_EQ(mine.size(), 1u);
      EXPECT_EQ(mine[0].end, FrameBits(mine[0].frame) * 1000);
    } else {
      EXPECT_GT(mine.size(), 1u) << "sent again and again";
      EXPECT_FALSE(mine[0].received[1]);
    }
  }
}

// A lone sender's controller as an SJA1000: each attempt ends in an error
// frame, 8 more on the transmit error counter and the frame sent again; the
// warning limit (96) and error passive (128) are told once each; a passive
// sender waits 8 bits more between attempts and counts no more, so it never
// goes bus off. A listener brings the ACK back: each frame then takes 1 off,
// and leaving error passive and the warning state are told. Bus off resets it.
TEST(Acknowledge, ALoneSenderRetriesUpToErrorPassiveAndNeverGoesBusOff) {
  Sim sim;
  sim.bus.RequireAck(true);
  for (unsigned c : {0u, 1u})
    sim.bus.SetUp(c, DecodeBtr(0x00, 0x14).cyclesPerBit, 0);
  sim.bus.On(0, 0);
  const CanFrame frame = Frame(0x123, false, 8, 0x5A);
  for (unsigned i = 0; i < TX_FIFO_SIZE; ++i)
    ASSERT_TRUE(sim.bus.Transmit(0, frame, 0));
  EXPECT_FALSE(sim.bus.Transmit(0, frame, 0)) << "the FIFO stays full";
  sim.AdvanceTo(100 * MS);
  const int64_t bits = FrameBits(frame);
  ASSERT_GT(sim.done.size(), 100u);
  std::vector<std::pair<size_t, uint8_t>> changes; // attempt, error state
  int64_t end = 0;
  for (size_t i = 0; i < sim.done.size(); ++i) {
    const Completion &d = sim.done[i];
    SCOPED_TRACE("attempt " + std::to_string(i + 1));
    ASSERT_FALSE(d.acked);
    ASSERT_EQ(d.source, 0u);
    EXPECT_EQ(d.frame.data[0], 0x5A);
    // Up to the ACK slot, error flag, delimiter, intermission; passive from
    // the 16th attempt on, so suspended 8 bits after it.
    bool passive = i >= 16;
    EXPECT_EQ(d.end - end, (bits - 11 + 6 + 8 + 3 + (passive ? 8 : 0)) * 1000);
    end = d.end;
    if (d.statusChanged) {
      changes.emplace_back(i + 1, d.state);
      EXPECT_EQ(d.status, CHIP_STATUS_WARNING);
      EXPECT_EQ(d.chipError, ECC_ACK_ERROR);
    }
  }
  EXPECT_EQ(changes, (std::vector<std::pair<size_t, uint8_t>>{{12, CHIP_STATE_WARNING},
                                                              {16, CHIP_STATE_PASSIVE}}));
  EXPECT_EQ(sim.bus.TransmitErrors(0), TEC_PASSIVE) << "no further";

  // Channel 1 comes on the bus: every frame goes, each taking 1 off.
  sim.done.clear();
  sim.bus.On(1, sim.now);
  sim.AdvanceTo(sim.now + 10 * MS);
  ASSERT_EQ(sim.done.size(), TX_FIFO_SIZE);
  std::vector<std::pair<size_t, uint8_t>> told;
  for (size_t i = 0; i < sim.done.size(); ++i) {
    EXPECT_TRUE(sim.done[i].acked);
    EXPECT_TRUE(sim.done[i].received[1]);
    if (sim.done[i].statusChanged)
      told.emplace_back(i + 1, sim.done[i].status);
  }
  EXPECT_EQ(told, (std::vector<std::pair<size_t, uint8_t>>{{1, CHIP_STATUS_WARNING}}))
      << "127: error active, still warning";
  EXPECT_EQ(sim.done[0].state, CHIP_STATE_WARNING);
  EXPECT_EQ(sim.bus.TransmitErrors(0), TEC_PASSIVE - TX_FIFO_SIZE);
  ASSERT_TRUE(sim.bus.Transmit(0, frame, sim.now));
  sim.done.clear();
  sim.AdvanceTo(sim.now + 10 * MS);
  ASSERT_EQ(sim.done.size(), 1u);
  EXPECT_TRUE(sim.done.back().statusChanged);
  EXPECT_EQ(sim.done.back().status, 0) << "below 96: out of the warning state";
  EXPECT_EQ(sim.done.back().state, CHIP_STATE_ACTIVE);
  EXPECT_EQ(sim.bus.TransmitErrors(0), TEC_WARNING - 1);

  sim.bus.Off(0, sim.now);
  EXPECT_EQ(sim.bus.TransmitErrors(0), 0u);
}

}  // namespace
