// --stats end to end: the bus load and frame rates of a full bus on qzsim
// against the frames' own bits, sent frames counted with and without
// confirmations, the clock taken from the channel information, losses and
// status changes from a scripted driver, bad values refused. (Against
// canbusload -e in the VM: vm_checks.sh.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/frame_bits.h"
#include "tests/session/log_files.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace log_test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> QZSIM_1M = QzsimArgs(2, "1111");

// A channel's line for its whole time on the bus.
struct Total {
  bool found = false;
  double seconds = 0, load = 0;
  unsigned long long rx = 0, tx = 0, queue = 0, overflows = 0, driver = 0, changes = 0;
  bool uncounted = false; // "overflows 1 (not all counted)"
};

Total TotalOf(const std::string &out, unsigned channel) {
  Total t;
  std::string head = "Stats channel " + std::to_string(channel) + ", ";
  size_t at = out.find(head);
  if (at == std::string::npos)
    return t;
  std::string line = out.substr(at, out.find('\n', at) - at);
  const std::string note = " (not all counted)";
  size_t noted = line.find(note);
  t.uncounted = noted != std::string::npos;
  if (t.uncounted)
    line.erase(noted, note.size());
  t.found = sscanf(line.c_str() + head.size(),
                   "%lf s on the bus: rx %llu (%*f/s), tx %llu (%*f/s), load %lf%%, lost: queue "
                   "%llu, overflows %llu, driver %llu; status changes %llu",
                   &t.seconds, &t.rx, &t.tx, &t.load, &t.queue, &t.overflows, &t.driver,
                   &t.changes) == 8;
  return t;
}

// A channel set up with auto bus-on is on the bus from its set-up, before
// the command loop: its statistics count every frame shown from then.
TEST(Stats, AnAutoBusOnCountsFromTheSetUp) {
  Ran r = RunToEnd(Command({"--batch=1", "--stats=5"},
                           QzsimArgs(2, "1101")),
                   {NO_REGISTRY, "QZSIM_TRAFFIC=200"});
  ASSERT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  for (unsigned c = 0; c < 2; ++c) {
    Total t = TotalOf(r.out, c);
    ASSERT_TRUE(t.found) << r.out;
    EXPECT_GT(t.rx, 0u);
    EXPECT_EQ(t.rx, Count(r.out, "\nRX" + std::to_string(c) + " ID:")) << r.out;
  }
}

// qzsim's remote node at full rate (QZSIM_TRAFFIC=full): standard 0x100, its
// counter in data bytes 0-3. It starts with channel 0's bus on (no auto
// bus-on), so channel 0 hears it from frame 0 and the bits of what it
// received are known exactly: the load figure must be theirs. The
// frames are kept off the screen by a filter (the statistics count every
// frame).
TEST(Stats, AFullBusOnQzsim) {
  Ran r = RunToEnd(Command({"--batch=2", "--stats=0.5", "--filter", "000:7FF"},
                            QzsimArgs(2, "1011")),
              {NO_REGISTRY, "QZSIM_TRAFFIC=full"});
  ASSERT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  EXPECT_EQ(Count(r.out, "Stats channel 0: 1000000 bit/s (BTR0 00, BTR1 14 at 16000 kHz)\n"), 1u)
      << r.out;
  // Every half second a line per channel: 3 or 4 in 2 s.
  size_t lines = Count(r.out, "Stats channel 1: rx ");
  EXPECT_GE(lines, 3u) << r.out;
  EXPECT_LE(lines, 4u) << r.out;

  Total t = TotalOf(r.out, 0);
  ASSERT_TRUE(t.found) << r.out;
  EXPECT_GT(t.seconds, 1.9);
  EXPECT_EQ(t.tx, 0u);
  uint64_t bits = 0;
  for (uint32_t n = 0; n < t.rx; ++n) {
    CanFrame f{0x100, false, false, 8, {}};
    PutU32(f.data, n);
    bits += CanFrameBits(&f);
  }
  double load = 100.0 * double(bits) / (1e6 * t.seconds);
  EXPECT_NEAR(t.load, load, 0.08) << r.out; // the figures are rounded
  // A full bus: the frames a bus at 1 Mbit/s carries in that time, less
  // the last few milliseconds still on their way when the run ended.
  EXPECT_GE(t.load, 98.5) << r.out;
  EXPECT_LE(t.load, 100.05) << r.out;
  EXPECT_EQ(t.queue + t.overflows + t.driver + t.changes, 0u) << r.out;

  Total one = TotalOf(r.out, 1);
  ASSERT_TRUE(one.found) << r.out;
  EXPECT_GE(one.load, 98.5) << r.out;
  EXPECT_LE(one.load, 100.05) << r.out;
}

// Sent frames: counted from their confirmations, or without confirmations
// (channel 0's third mode off) from what the program handed to the driver.
// The bits are those of the 200 frames, on both channels (one bus).
TEST(Stats, SentFramesWithAndWithoutConfirmation) {
  CanFrame f{0x123, false, false, 2, {0x11, 0x22}};
  const double frameBits = CanFrameBits(&f);
  for (const char *modes : {"1111", "1001"}) {
    SCOPED_TRACE(modes);
    Ran r = RunToEnd(Command({"--batch", "--stats=5", "--send", "0:123#1122@2msx200"},
                        QzsimArgs(2, modes, BTR_1M, "1111")),
                {NO_REGISTRY});
    ASSERT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
    Total zero = TotalOf(r.out, 0), one = TotalOf(r.out, 1);
    ASSERT_TRUE(zero.found && one.found) << r.out;
    EXPECT_EQ(zero.tx, 200u);
    EXPECT_EQ(zero.rx, 0u);
    EXPECT_EQ(one.rx, 200u);
    EXPECT_NEAR(zero.load, 100.0 * 200 * frameBits / (1e6 * zero.seconds), 0.08) << r.out;
    EXPECT_NEAR(one.load, 100.0 * 200 * frameBits / (1e6 * one.seconds), 0.08) << r.out;
  }
}

// The test frames of key 6 (standard 0, two bytes, the first counting up
// from 1) count as sent on channel 0 and received on channel 1, with and
// without confirmations; their bits make the load.
TEST(Stats, TheTestFramesOfTheKeys) {
  uint64_t bits = 0;
  for (uint8_t n = 1; n <= 3; ++n) {
    CanFrame f{0, false, false, 2, {n, 0x11}};
    bits += CanFrameBits(&f);
  }
  for (const char *modes : {"1011", "1001"}) {
    SCOPED_TRACE(modes);
    // 10 kbit/s, so that three frames make a load of some percent.
    Process p(Command({"--stats=60"}, QzsimArgs(2, modes, BTR_10K, "1111")),
              Input::Pipe, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    p.SendWhen("press '4' to start", "4");
    p.SendWhen("BusOn channel 0", "6");
    p.SendWhen("RX1 ", "6");
    p.SendWhen("RX1 ID:S-Id         0=0x00000000 Len:2 02 11", "6");
    p.WaitFor("RX1 ID:S-Id         0=0x00000000 Len:2 03 11");
    p.SendAfter(400ms, "x"); // a time on the bus that its rounding does not upset
    p.SendWhen("ZoRuda2-End", "q");
    Status s = p.Wait();
    ASSERT_EQ(s.exitCode, 'q') << Describe(s) << p.Output();
    Total zero = TotalOf(p.Output(), 0), one = TotalOf(p.Output(), 1);
    ASSERT_TRUE(zero.found && one.found) << p.Output();
    EXPECT_EQ(zero.tx, 3u) << p.Output();
    EXPECT_EQ(one.rx, 3u) << p.Output();
    EXPECT_NEAR(zero.load, 100.0 * double(bits) / (1e4 * zero.seconds), 0.06) << p.Output();
  }
}

// The scripted driver: channel 0's controller clock is 8 MHz (so 00 14 is
// 500 kbit/s), channel 1 gives none (16 MHz). At channel 0's bus on come
// its bus-on event, a frame, a warning event, a receiver overflow that
// counts 20 frames and one that counts none; at its bus off the bus-off
// event and the driver's count of lost frames, which says more. Its status
// events are of the short form, without the error state.
TEST(Stats, ClockLossesAndStatusChangesFromTheDriver) {
  std::string dir = Folder("stats");
  std::string lost = "BusOff: channel 0: 25 frames lost since bus on (25 in the kernel's socket "
                     "queue, 0 in the driver's FIFO)";
  char lostHex[512];
  int n = snprintf(lostHex, sizeof lostHex, "%02x02ff", unsigned(lost.size() + 4));
  for (char c : lost)
    n += snprintf(lostHex + n, sizeof lostHex - n, "%02x", uint8_t(c));
  snprintf(lostHex + n, sizeof lostHex - n, "00");
  std::string script =
      "match 04030200 answer 0a0303000100401f0000\n"
      "match 04030201 answer 0a030301010000000000\n"
      "match 04030800 answer " +
      StatusHex(0, 0, 0) + " " +
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x7FF, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}) + " " +
      StatusHex(0, 0x40, 0) +
      " 090313001400000000 04031300\n"
      "match 04030a00 answer " +
      StatusHex(0, 0x80, 0) + " " + lostHex + "\n";
  WriteFile(dir + "/script.txt", script);
  Process p(Command({"--stats=0.3"}, {"scripted", "0", "2", "255", "00", "14", "fa", "1000",
                                      "255", "00", "14", "fa", "1000"}),
            Input::Pipe,
            {NO_REGISTRY, "LD_LIBRARY_PATH=" ZORUDA2_TEST_DRIVER_DIR,
             "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"});
  ASSERT_TRUE(p.Start());
  p.SendWhen("press '4' to start", "4");
  p.SendWhen("Stats channel 0: rx", "5r");
  p.WaitFor("Stats channel 0, ");
  p.SendAfter(400ms, "x");
  p.SendWhen("ZoRuda2-End", "q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  const std::string &out = p.Output();
  EXPECT_NE(out.find("GetChannelInfo channel 0\nGetChannelInfo channel 1\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Stats channel 0: 500000 bit/s (BTR0 00, BTR1 14 at 8000 kHz)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Stats channel 1: 1000000 bit/s (BTR0 00, BTR1 14 at 16000 kHz, the "
                     "driver gave no clock)\n"),
            std::string::npos)
      << out;
  Total t = TotalOf(out, 0);
  ASSERT_TRUE(t.found) << out;
  EXPECT_EQ(t.rx, 1u);
  EXPECT_EQ(t.overflows, 2u);
  EXPECT_TRUE(t.uncounted);
  EXPECT_EQ(t.driver, 25u); // the same frames as the overflows' 20, and more: not 45
  EXPECT_EQ(t.changes, 1u); // the warning; not the bus on's or the bus off's event
  // A status without the error state: bit 6 cannot say which level.
  EXPECT_TRUE(FindPattern(out, "Stats channel 0, {n} s on the bus: {line}; status changes 1; "
                               "warning or passive for {n} s, bus-offs 0\n"))
      << out;
  // Channel 0's last line came after its bus off, once; channel 1's at the end.
  EXPECT_EQ(Count(out, "Stats channel 0, "), 1u);
  EXPECT_LT(out.find("Stats channel 0, "), out.find("QzRdEndThread"));
  EXPECT_GT(out.find("Stats channel 1, "), out.find("QzRdEndThread"));
}

// The controller's state on qzsim, in a channel's line for its whole time on
// the bus: the tail after its status changes, "{n}" for the seconds in the
// state. A clean run's line ends at the status changes; without error
// indication (the first mode off) there are no status events to tell a
// state. Channel 0 sends; noack leaves it alone on the bus up to error
// passive (the warning level and error passive: two changes); busoff takes it
// off the bus after the 20th frame, by itself.
TEST(Stats, TheControllersStateOnQzsim) {
  struct Case {
    const char *name;
    const char *fault;
    unsigned channels;
    const char *modes;
    const char *tail0, *tail1;
  };
  const Case cases[] = {
      {"clean", "", 2, "1111", "status changes 0\n", "status changes 0\n"},
      {"noack", "noack", 1, "1111", "status changes 2; error passive for {n} s, bus-offs 0\n",
       nullptr},
      {"busoff", "busoff,20", 2, "1111", "status changes 1; bus off for {n} s, bus-offs 1\n",
       "status changes 0\n"},
      {"busoff without error indication", "busoff,20", 2, "0111", "status changes 0\n",
       "status changes 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ran r = RunToEnd(Command({"--batch=1.2", "--stats=0.3", "--send", "0:123#11@5msx40"},
                             QzsimArgs(c.channels, c.modes)),
                     {NO_REGISTRY, std::string("QZSIM_FAULT=") + c.fault});
    EXPECT_EQ(r.status.exitCode, *c.fault ? 1 : 0) << Describe(r.status) << r.out;
    const char *tails[] = {c.tail0, c.tail1};
    for (unsigned ch = 0; ch < c.channels; ++ch) {
      std::vector<std::string> n;
      ASSERT_TRUE(FindPattern(
          r.out, "Stats channel " + std::to_string(ch) + ", {n} s on the bus: {line}; " + tails[ch],
          &n))
          << "channel " << ch << ": " << r.out;
      if (n.size() == 2) { // the time in the state, within the time on the bus
        EXPECT_GT(std::stod(n[1]), 0.0) << r.out;
        EXPECT_LT(std::stod(n[1]), std::stod(n[0])) << r.out;
      }
    }
  }
}

// Every line tells how long the state has lasted, not how long in the
// interval: noack's error passive, longer line after line.
TEST(Stats, TheTimeInTheStateGrows) {
  Ran r = RunToEnd(
      Command({"--batch=1.5", "--stats=0.3", "--send", "0:123#11@5msx40"}, QzsimArgs(1, "1111")),
      {NO_REGISTRY, "QZSIM_FAULT=noack"});
  std::vector<double> seconds;
  for (const std::string &line : Lines(r.out)) {
    std::vector<std::string> n;
    if (line.rfind("Stats channel 0: rx", 0) == 0 &&
        FindPattern(line + "\n", "; error passive for {n} s, bus-offs 0\n", &n))
      seconds.push_back(std::stod(n[0]));
  }
  ASSERT_GE(seconds.size(), 3u) << r.out;
  for (size_t i = 1; i < seconds.size(); ++i) {
    EXPECT_GT(seconds[i] - seconds[i - 1], 0.05) << r.out;
    EXPECT_LT(seconds[i] - seconds[i - 1], 1.0) << r.out;
  }
  EXPECT_GT(seconds.back(), 0.5) << r.out;
}

// With the keys: noack takes channel 0 to error passive with one test frame
// (key 6); channel 1's bus on (5) acknowledges it and the counter drops to the
// warning level (a third change). The bus-off request (r) is no bus off of the
// controller; the next bus on (4) counts afresh, from error active.
TEST(Stats, BackToTheWarningLevelAndAFreshBusOn) {
  Process p(Command({"--stats=0.2"}, QzsimArgs(2, "1011")), Input::Pipe,
            {NO_REGISTRY, "QZSIM_FAULT=noack"});
  ASSERT_TRUE(p.Start());
  p.SendWhen("press '4' to start", "4");
  p.SendWhen("BusOn channel 0", "6");
  p.WaitFor("; error passive for ");
  p.Send("5");
  p.WaitFor("WarnState ChipError:0x00");
  p.SendWhen("; warning for ", "r");
  p.SendWhen("Stats channel 0, ", "4");
  p.SendAfter(500ms, "x");
  p.SendWhen("ZoRuda2-End", "q");
  Status s = p.Wait();
  ASSERT_EQ(s.exitCode, 'q') << Describe(s) << p.Output();
  const std::string &out = p.Output();
  std::vector<std::string> n;
  ASSERT_TRUE(FindPattern(out,
                          "Stats channel 0, {n} s on the bus: {line}; status changes 3; warning "
                          "for {n} s, bus-offs 0\n",
                          &n))
      << out;
  size_t again = out.find("BusOn channel 0", out.find("Stats channel 0, "));
  ASSERT_NE(again, std::string::npos) << out;
  EXPECT_TRUE(FindPattern(out.substr(again),
                          "Stats channel 0: rx {n}/s, tx {n}/s, load {n}%, lost: queue 0, "
                          "overflows 0, driver 0; status changes 0\n"))
      << out;
}

TEST(Stats, BadValuesAreRefusedAtOnce) {
  for (const char *bad : {"--stats=0", "--stats=0.05", "--stats=abc", "--stats=3601",
                          "--stats=1.0001", "--stats="}) {
    SCOPED_TRACE(bad);
    Ran r = RunToEnd(Command({bad}, QZSIM_1M), {NO_REGISTRY});
    EXPECT_EQ(r.status.exitCode, 2) << Describe(r.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zoruda2: option --stats: '", 0), 0u) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
  }
}

} // namespace
