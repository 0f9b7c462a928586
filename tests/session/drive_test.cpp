// --send and --play end to end: chosen frames and played logs on qzsim (whose
// two channels hear each other), the scripted driver's refusals (status 2
// tried again, others counted), keys that stop them, and bad values refused
// before anything starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> TWO = QzsimArgs(2, "1111");
const std::vector<std::string> ONE = QzsimArgs(1, "1111");

std::string WorkFile(const std::string &name, const std::string &content) {
  return WriteWorkFile(TEST_WORK_DIR, name, content);
}

// A file as the program's messages name it: its last 60 characters.
std::string Shown(const std::string &path) {
  return path.size() <= 60 ? path : "..." + path.substr(path.size() - 57);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The lines that begin with prefix, time stamps taken out.
std::vector<std::string> LinesStarting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &line : Lines(WithoutTimeStamps(text)))
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

// A batch run (--batch without a time): it must end by itself.
Ran Batch(std::vector<std::string> options, const std::vector<std::string> &positional = TWO,
              const std::vector<std::string> &env = {NO_REGISTRY}) {
  options.insert(options.begin(), "--batch");
  return RunToEnd(Command(options, positional), env);
}

// A refused option: status 2 at once, nothing on standard output, one line
// on standard error that begins with start.
void ExpectRefused(const std::vector<std::string> &options, const std::string &start,
                   const std::string &part = "") {
  Ran o = Batch(options);
  std::string what = ::testing::PrintToString(options);
  EXPECT_EQ(o.status.exitCode, 2) << what << ": " << Describe(o.status);
  EXPECT_EQ(o.out, "") << what;
  EXPECT_EQ(o.err.rfind(start, 0), 0u) << what << ": " << o.err;
  EXPECT_NE(o.err.find(part), std::string::npos) << what << ": " << o.err;
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << what << ": one line: " << o.err;
}

// ---------------------------------------------------------------------------
// --send

// Every kind of frame of the cansend grammar arrives on the other channel as
// given; single frames hold a batch run until they are sent.
TEST(Send, FramesAsGivenReachTheOtherChannel) {
  Ran o = Batch({"--send", "0:123#DEADBEEF", "--send", "1:1ABCDEF0#R", "--send", "0:7FF#R4",
                     "--send", "1:000#", "--send", "0:00000001#11.22.33", "--send",
                     "0:456#0102030405060708"});
  EXPECT_EQ(o.status.exitCode, 0) << Describe(o.status) << o.out;
  std::vector<std::string> rx = LinesStarting(o.out, "RX");
  std::sort(rx.begin(), rx.end());
  EXPECT_EQ(rx, (std::vector<std::string>{
                    "RX0 ID:S-Id         0=0x00000000 Len:0 Time:T",
                    "RX0 ID:X-Id 448585456=0x1abcdef0 Len:0 RTR Time:T",
                    "RX1 ID:S-Id       291=0x00000123 Len:4 de ad be ef Time:T",
                    "RX1 ID:S-Id      1110=0x00000456 Len:8 01 02 03 04 05 06 07 08 Time:T",
                    "RX1 ID:S-Id      2047=0x000007ff Len:4 RTR Time:T",
                    "RX1 ID:X-Id         1=0x00000001 Len:3 11 22 33 Time:T",
                }))
      << o.out;
  EXPECT_EQ(LinesStarting(o.out, "TX").size(), 6u) << o.out;
  EXPECT_EQ(o.out.find("Send "), std::string::npos) << "single frames print no line";
  EXPECT_EQ(o.out.find("ERROR"), std::string::npos);
}

// A counted periodic send goes out exactly count times, holds a batch run
// until then, and ends with its line: the frames the driver took, those on
// the bus (confirmed), and the period between the confirmations, which
// carry qzsim's time stamps (0.1 ms).
TEST(Send, APeriodicSendWithACountStopsAndTellsItsPeriod) {
  Ran o = Batch({"--send", "0:123#01@20msx10", "--send", "1:7FF#@5ms x3"});
  EXPECT_EQ(o.status.exitCode, 0) << Describe(o.status) << o.out;
  EXPECT_EQ(LinesStarting(o.out, "TX0 ID:S-Id       291=0x00000123 Len:1 01").size(), 10u)
      << o.out;
  EXPECT_EQ(LinesStarting(o.out, "TX1 ID:S-Id      2047=0x000007ff Len:0").size(), 3u) << o.out;
  std::vector<std::string> m;
  ASSERT_TRUE(FindPattern(o.out,
                          "Send 0:123#01@20msx10: 10 queued, 10 on the bus, 0 refused; period min "
                          "{n} ms, mean {n} ms, max {n} ms\n",
                          &m))
      << o.out;
  for (const std::string &figure : m)
    EXPECT_EQ(figure.size() - figure.find('.'), 4u) << "three decimals: " << figure;
  double min = std::stod(m[0]), mean = std::stod(m[1]), max = std::stod(m[2]);
  EXPECT_LE(min, mean);
  EXPECT_LE(mean, max);
  EXPECT_EQ(m[0].back(), '0') << "whole stamps of 0.1 ms";
  EXPECT_EQ(m[2].back(), '0') << "whole stamps of 0.1 ms";
  EXPECT_NE(o.out.find("Send 1:7FF#@5ms x3: 3 queued, 3 on the bus, 0 refused; period min "),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("missing"), std::string::npos) << o.out;
}

// Without transmit confirmations nothing is known to be on the bus: the line
// counts what the driver took, and the period is between the writes.
TEST(Send, WithoutConfirmationsTheLineCountsWhatTheDriverTook) {
  Ran o = Batch({"--send", "0:123#01@5msx4"}, QzsimArgs(2, "1101"));
  EXPECT_EQ(o.status.exitCode, 0) << Describe(o.status) << o.out;
  EXPECT_TRUE(FindPattern(o.out, "Send 0:123#01@5msx4: 4 taken by the driver, 0 refused; period "
                                 "min {n} ms, mean {n} ms, max {n} ms\n"))
      << o.out;
  EXPECT_EQ(o.out.find(" sent"), std::string::npos) << o.out;
}

// A periodic send without a count runs from bus on to bus off, says what it
// did, and starts afresh at the next bus on; x ends it with the run.
TEST(Send, APeriodicSendRunsFromBusOnToBusOff) {
  Process p(Command({"--send", "0:321#AA@10ms"},
                 QzsimArgs(1, "1011")),
            Input::TerminalSplit, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  p.Pause(200ms);
  EXPECT_EQ(p.Output().find("TX0"), std::string::npos) << "nothing before bus on";
  p.Send("4");
  ASSERT_TRUE(p.WaitFor("TX0 ID:S-Id       801=0x00000321 Len:1 aa"));
  p.Pause(100ms);
  p.Send("r");
  ASSERT_TRUE(p.WaitFor("BusOff channel 0\n"));
  ASSERT_TRUE(p.WaitFor("Send 0:321#AA@10ms: "));
  p.Pause(200ms);
  size_t afterStop = p.Output().size();
  p.Send("4");
  ASSERT_TRUE(p.WaitFor("TX0 ID:S-Id       801=0x00000321 Len:1 aa"));
  p.SendAfter(50ms, "x");
  ASSERT_TRUE(p.WaitFor("Send 0:321#AA@10ms: "));
  p.SendWhen(END_PROMPT, "q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  std::string out = WithoutTimeStamps(p.Output());
  std::vector<std::string> m;
  ASSERT_TRUE(FindPattern(out, "Send 0:321#AA@10ms: {n} queued, {n} on the bus, 0 refused", &m))
      << out;
  // Its line follows the confirmations of its frames: on the bus are those
  // confirmed before it; a frame the driver took and dropped with its FIFO at
  // the bus off is missing (after a second without it, and a line that says
  // the send has stalled).
  std::string raw = p.Output();
  size_t line = raw.rfind("\nSend 0:321#AA@10ms: ", raw.find(" refused")) + 1;
  ASSERT_GT(line, raw.find("BusOff channel 0"));
  size_t confirmed = LinesStarting(raw.substr(0, line), "TX0").size();
  size_t queued = std::stoul(m[0]), onBus = std::stoul(m[1]);
  EXPECT_EQ(onBus, confirmed);
  std::string rest = raw.substr(raw.find(" refused", line));
  if (queued > onBus)
    EXPECT_EQ(rest.rfind(" refused, " + std::to_string(queued - onBus) + " missing; period min", 0),
              0u)
        << rest;
  else
    EXPECT_EQ(rest.rfind(" refused; period min", 0), 0u) << rest;
  // After its line and before the next bus on nothing was sent.
  ASSERT_LT(line, afterStop);
  EXPECT_EQ(LinesStarting(raw.substr(line, afterStop - line), "TX0").size(), 0u) << raw;
  // The second run of the send ends with the run, every frame on the bus:
  // the end waits for the confirmations of the frames sent. The first run's
  // missing frame is counted in all.
  std::vector<std::string> end;
  EXPECT_TRUE(FindPattern(out,
                          "QzRdEndThread\nSend 0:321#AA@10ms: {n} queued, {n} on the bus, 0 "
                          "refused; period min {line}\n",
                          &end))
      << out;
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0], end[1]) << out;
  size_t missing = queued - onBus;
  std::string total = missing == 0 ? ""
                      : missing == 1
                          ? "Send: 1 frame missing in all\n"
                          : "Send: " + std::to_string(missing) + " frames missing in all\n";
  EXPECT_TRUE(FindPattern(out, "refused; period min {line}\n" + total + "DriverClose\n")) << out;
}

// ---------------------------------------------------------------------------
// Frames that never reach the bus: a node alone on it (QZSIM_FAULT=noack, no
// ACK), a frame that loses every arbitration. Nothing is called on the bus
// that was not confirmed; a batch run that waits for such a send ends, with
// the frames missing told and status 1.

const std::string NOACK = "QZSIM_FAULT=noack";

TEST(Stall, ABatchRunWhoseSendNeverReachesTheBusEndsAndTellsWhatIsMissing) {
  const struct {
    const char *what;
    std::vector<std::string> env;
    std::vector<std::string> positional;
    std::string value;
    std::vector<std::string> lines; // in this order: the lines that begin so
  } cases[] = {
      {"alone on the bus",
       {NO_REGISTRY, NOACK},
       ONE,
       "0:123#11@10msx50",
       {"CanL2ChipStatusChanged: Channel:0------ WarnState ChipError:0xd9 Time:T",
        "CanL2ChipStatusChanged: Channel:0------ WarnState ChipError:0xd9 Time:T",
        "Send 0:123#11@10msx50: no frame on the bus for 1 s: 32 queued, 0 on the bus; FIFO full, "
        "error passive, no ACK",
        "QzRdEndThread", "Send 0:123#11@10msx50: 32 queued, 0 on the bus, 0 refused, 50 missing",
        "Send: 50 frames missing in all", "DriverClose"}},
      {"alone, a single frame",
       {NO_REGISTRY, NOACK},
       ONE,
       "0:123#11",
       {"Send 0:123#11: no frame on the bus for 1 s: 1 queued, 0 on the bus; error passive, no ACK",
        "Send 0:123#11: 1 queued, 0 on the bus, 0 refused, 1 missing", "QzRdEndThread",
        "Send: 1 frame missing in all"}},
      {"alone, without confirmations",
       {NO_REGISTRY, NOACK},
       QzsimArgs(1, "1101"),
       "0:123#11@10msx50",
       {"Send 0:123#11@10msx50: no frame taken by the driver for 1 s: 32 taken by the driver; "
        "FIFO full, error passive, no ACK",
        "QzRdEndThread",
        "Send 0:123#11@10msx50: 32 taken by the driver, 0 refused, 18 missing; period min ",
        "Send: 18 frames missing in all"}},
      {"every arbitration lost to a full bus",
       {NO_REGISTRY, "QZSIM_TRAFFIC=full,0x100"},
       QzsimArgs(2, "1111"),
       "0:7FF#0102030405060708@10msx50",
       {"Send 0:7FF#0102030405060708@10msx50: no frame on the bus for 1 s: 32 queued, 0 on the "
        "bus; FIFO full",
        "QzRdEndThread",
        "Send 0:7FF#0102030405060708@10msx50: 32 queued, 0 on the bus, 0 refused, 50 missing",
        "Send: 50 frames missing in all"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto begin = std::chrono::steady_clock::now();
    Ran o = Batch({"--quiet", "--send", c.value}, c.positional, c.env);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(o.status.exitCode, 1) << Describe(o.status) << o.out;
    std::vector<std::string> lines = Lines(WithoutTimeStamps(o.out));
    auto at = lines.begin();
    for (const std::string &line : c.lines) {
      at = std::find_if(at, lines.end(),
                        [&](const std::string &l) { return l.rfind(line, 0) == 0; });
      EXPECT_NE(at, lines.end()) << line << "\n" << o.out;
    }
    EXPECT_EQ(o.out.find(" sent"), std::string::npos) << o.out;
  }
}

// An interrupt ends a batch run: the frames sent get their confirmations
// first, so on a bus that takes them nothing is missing (status 0); on one
// that does not, what is missing is told (status 1).
TEST(Stall, AnInterruptTellsTheFramesMissing) {
  const struct {
    const char *what;
    std::vector<std::string> env;
    std::vector<std::string> positional;
    int status;
    const char *pattern;
  } cases[] = {
      {"every frame confirmed",
       {NO_REGISTRY},
       TWO,
       0,
       "QzRdEndThread\nSend 0:123#11@5ms: {n} queued, {n} on the bus, 0 refused; period min {n} "
       "ms, mean {n} ms, max {n} ms\nDriverClose\n"},
      {"alone on the bus",
       {NO_REGISTRY, NOACK},
       ONE,
       1,
       "QzRdEndThread\nSend 0:123#11@5ms: {n} queued, 0 on the bus, 0 refused, {n} missing\n"
       "Send: {n} frames missing in all\nDriverClose\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Process p(Command({"--batch", "--quiet", "--send", "0:123#11@5ms"}, c.positional), Input::Null,
              c.env);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("BusOn channel 0\n"));
    p.Pause(500ms);
    p.Signal(SIGTERM);
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, c.status) << Describe(s) << p.Output();
    std::vector<std::string> m;
    ASSERT_TRUE(FindPattern(p.Output(), c.pattern, &m)) << p.Output();
    if (c.status == 0) {
      EXPECT_EQ(m[0], m[1]) << p.Output();
    } else {
      EXPECT_EQ(m[0], m[1]) << "every frame queued is missing";
      EXPECT_EQ(m[1], m[2]) << p.Output();
    }
  }
}

// A send that stalls says so once, with what is known; when a node comes
// to the bus that takes its frames, they go, and its end line counts them.
TEST(Stall, ASecondNodeBringsTheFramesToTheBus) {
  Process p(Command({"--send", "0:123#11@20ms"}, QzsimArgs(2, "1011")), Input::TerminalSplit,
            {NO_REGISTRY, NOACK});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  p.Send("4");
  ASSERT_TRUE(p.WaitFor("Send 0:123#11@20ms: no frame on the bus for 1 s: "));
  EXPECT_EQ(p.Output().find("TX0"), std::string::npos) << "nothing confirmed alone";
  p.Send("5");
  ASSERT_TRUE(p.WaitFor("RX1 ID:S-Id       291=0x00000123 Len:1 11"));
  ASSERT_TRUE(p.WaitFor("TX0 ID:S-Id       291=0x00000123 Len:1 11"));
  p.Pause(200ms);
  p.Send("x");
  ASSERT_TRUE(p.WaitFor(END_PROMPT));
  p.Send("q");
  p.Wait();
  std::string out = WithoutTimeStamps(p.Output());
  EXPECT_EQ(Count(out, "no frame on the bus"), 1u) << "one line: " << out;
  std::vector<std::string> m;
  ASSERT_TRUE(FindPattern(out,
                          "QzRdEndThread\nSend 0:123#11@20ms: {n} queued, {n} on the bus, 0 "
                          "refused; period min",
                          &m))
      << out;
  EXPECT_EQ(m[0], m[1]) << "the frames in the FIFO went too: " << out;
  EXPECT_EQ(std::to_string(LinesStarting(out, "TX0").size()), m[1]) << out;
}

TEST(Send, BadValuesAreRefusedBeforeAnythingStarts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2:123#11", "the channel, 0 or 1"},
      {"0:123#1", "pairs of hex digits"},
      {"0:800#11", "at most 7FF"},
      {"0:123#R9", "one digit, 0 to 8"},
      {"0:123#112233445566778899", "more than 8 data bytes"},
      {"0:20000004#0004000000000000", "an error frame cannot be sent"},
      {"0:123#11@10", "the period is a number and ms or s"},
      {"0:123#11@0.05ms", "from 0.1 ms to 3600 s"},
      {"0:123#11@10msx0", "the count"},
      {"0:123#11x5", "needs a period"},
  };
  for (const auto &[value, reason] : cases)
    ExpectRefused({"--send", value}, "zoruda2: option --send: '" + value + "': ", reason);
  std::vector<std::string> many;
  for (int i = 0; i < 17; ++i) {
    many.push_back("--send");
    many.push_back("0:123#11");
  }
  ExpectRefused(many, "zoruda2: option --send: at most 16");
}

// A frame for a channel the run does not set up: the run does not start.
TEST(Send, AChannelTheRunDoesNotSetUpEndsTheRun) {
  Ran o = Batch({"--send", "1:123#11"}, ONE);
  EXPECT_EQ(o.status.exitCode, 1) << Describe(o.status);
  EXPECT_NE(o.out.find("ERROR: --send 1:123#11: channel 1 is not set up\nFreeLibrary\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("LoadLibrary"), std::string::npos) << o.out;
}

// ---------------------------------------------------------------------------
// Refusals, on the scripted driver (one channel without auto bus-on: five
// start-up writes, the batch run's bus on sixth, the frames from the
// seventh).

struct Scripted {
  Ran outcome;
  std::vector<std::string> transmits; // the transmit requests written, in order
};

Scripted RunScripted(const std::string &name, const std::string &script,
                     const std::vector<std::string> &options) {
  std::string scriptPath = WorkFile(name + ".script", script);
  std::string record = TEST_WORK_DIR "/" + name + ".record";
  std::filesystem::remove(record);
  Scripted s;
  s.outcome = Batch(options, {"scripted", "0", "1", "255", "00", "14", "fa", "1011"},
                    {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + scriptPath,
                     "SCRIPTED_DRIVER_RECORD=" + record});
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("12 03 14", 0) == 0)
      s.transmits.push_back(line);
  return s;
}

// A transmit refused with status 2 is written again until it is taken, and
// the frames behind it wait: nothing is lost, nothing reordered.
TEST(Refusal, StatusTwoIsTriedAgainInOrder) {
  std::string log = WorkFile("retry.log", "(1.000000) can0 101#01\n"
                                          "(1.001000) can0 102#02\n"
                                          "(1.002000) can0 103#03\n");
  Scripted s = RunScripted("retry", "write 7 status 2\nwrite 8 status 2\nwrite 10 status 2\n",
                           {"--play", log});
  EXPECT_EQ(s.outcome.status.exitCode, 0) << Describe(s.outcome.status) << s.outcome.out;
  const std::string f1 = "12 03 14 00 00 01 20 20 00 00 01 00 00 00 00 00 00 00";
  const std::string f2 = "12 03 14 00 00 01 20 40 00 00 02 00 00 00 00 00 00 00";
  const std::string f3 = "12 03 14 00 00 01 20 60 00 00 03 00 00 00 00 00 00 00";
  EXPECT_EQ(s.transmits, (std::vector<std::string>{f1, f1, f1, f2, f2, f3}));
  EXPECT_NE(s.outcome.out.find("Play done: 3 frames on channel 0, 0 refused, 0 skipped; late by "),
            std::string::npos)
      << s.outcome.out;
  EXPECT_EQ(s.outcome.out.find("ERROR"), std::string::npos) << s.outcome.out;
}

// Any other refusal drops the frame: shown once, counted, and the batch run
// ends with status 1.
TEST(Refusal, OtherStatusesAreCountedAndShownOnce) {
  Scripted s = RunScripted("refuse", "match 120314 status 6\n", {"--send", "0:123#11@10msx5"});
  EXPECT_EQ(s.outcome.status.exitCode, 1) << Describe(s.outcome.status);
  EXPECT_EQ(s.transmits.size(), 5u);
  const std::string &out = s.outcome.out;
  EXPECT_NE(out.find("Send 0:123#11@10msx5: refused: QZERR_ILLEGALOBJECT\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("refused: QZERR"), out.rfind("refused: QZERR")) << "shown once: " << out;
  EXPECT_NE(out.find("Send 0:123#11@10msx5: 0 queued, 0 on the bus, 5 refused\n"),
            std::string::npos)
      << out;

  std::string log = WorkFile("refuse.log", "(1.000000) can0 101#01\n(1.000000) can0 102#02\n");
  Scripted p = RunScripted("refuse-play", "write 8 status 6\n", {"--play", log});
  EXPECT_EQ(p.outcome.status.exitCode, 1) << Describe(p.outcome.status);
  EXPECT_NE(p.outcome.out.find("Play: line 2 refused on channel 0: QZERR_ILLEGALOBJECT\n"),
            std::string::npos)
      << p.outcome.out;
  EXPECT_NE(p.outcome.out.find("Play done: 1 frame on channel 0, 1 refused, 0 skipped"),
            std::string::npos)
      << p.outcome.out;
}

// ---------------------------------------------------------------------------
// --play

const std::string LOG = "# written by hand\n"
                        "(1734000000.000000) can0 123#DEADBEEF\n"
                        "(1734000000.020000) can1 1ABCDEF0#R\r\n"
                        "(1734000000.040000) can0 7FF#R4\n"
                        "(1734000000.050000) can0 20000004#0004000000000000\n"
                        "(1734000000.060000)\tcan1  001#\n"
                        "(1734000000.080000) can0 456#11.22\n";

// The same log with python-can's directions after the frames (--log-direction).
const std::string LOG_WITH_DIRECTIONS = "# written by hand\n"
                                        "(1734000000.000000) can0 123#DEADBEEF T\n"
                                        "(1734000000.020000) can1 1ABCDEF0#R R\r\n"
                                        "(1734000000.040000) can0 7FF#R4 T\n"
                                        "(1734000000.050000) can0 20000004#0004000000000000\n"
                                        "(1734000000.060000)\tcan1  001# R\n"
                                        "(1734000000.080000) can0 456#11.22 T\n";

// The log's frames arrive in order on the channel their interface maps to;
// comments and error frames are skipped; the play holds a batch run.
void PlaysInOrderOnItsChannels(const std::string &content) {
  std::string log = WorkFile("order.log", content);
  Ran o = Batch({"--play", log});
  EXPECT_EQ(o.status.exitCode, 0) << Describe(o.status) << o.out;
  EXPECT_EQ(LinesStarting(o.out, "RX"),
            (std::vector<std::string>{
                "RX1 ID:S-Id       291=0x00000123 Len:4 de ad be ef Time:T",
                "RX0 ID:X-Id 448585456=0x1abcdef0 Len:0 RTR Time:T",
                "RX1 ID:S-Id      2047=0x000007ff Len:4 RTR Time:T",
                "RX0 ID:S-Id         1=0x00000001 Len:0 Time:T",
                "RX1 ID:S-Id      1110=0x00000456 Len:2 11 22 Time:T",
            }))
      << o.out;
  EXPECT_NE(o.out.find("Play: " + Shown(log) +
                       ": 5 frames in 0.080 s, can0 on channel 0, can1 on channel 1\n"),
            std::string::npos)
      << o.out;
  std::vector<std::string> late;
  EXPECT_TRUE(FindPattern(o.out,
                          "\nPlay done: 3 frames on channel 0, 2 on channel 1, 0 refused, 1 "
                          "skipped; late by {n} ms at the last frame, {n} ms at most\n",
                          &late))
      << o.out;
  for (const std::string &figure : late)
    EXPECT_EQ(figure.size() - figure.find('.'), 4u) << "three decimals: " << figure;
}

TEST(Play, ALogPlaysInOrderOnItsChannels) { PlaysInOrderOnItsChannels(LOG); }

// A direction after a frame (--log-direction, python-can's) is skipped.
TEST(Play, ALogWithDirectionsPlaysAsWithout) { PlaysInOrderOnItsChannels(LOG_WITH_DIRECTIONS); }

// Per channel, in order: frames ready at once go on the bus in identifier
// order across the two channels.
std::vector<std::string> ChannelLines(const std::string &out, const std::string &prefix) {
  return LinesStarting(out, prefix);
}

TEST(Play, AMapChoosesTheChannelsAndLoopsRepeat) {
  std::string log = WorkFile("map.log", LOG);
  Ran o = Batch({"--play", log, "--play-map", "can0=ch1", "--play-map", "can1=ch0",
                     "--play-loop", "2", "--play-no-time"});
  EXPECT_EQ(o.status.exitCode, 0) << Describe(o.status) << o.out;
  std::vector<std::string> rx0 = ChannelLines(o.out, "RX0"), rx1 = ChannelLines(o.out, "RX1");
  const std::vector<std::string> from0 = {
      "RX0 ID:S-Id       291=0x00000123 Len:4 de ad be ef Time:T",
      "RX0 ID:S-Id      2047=0x000007ff Len:4 RTR Time:T",
      "RX0 ID:S-Id      1110=0x00000456 Len:2 11 22 Time:T"};
  const std::vector<std::string> from1 = {"RX1 ID:X-Id 448585456=0x1abcdef0 Len:0 RTR Time:T",
                                          "RX1 ID:S-Id         1=0x00000001 Len:0 Time:T"};
  std::vector<std::string> twice0 = from0, twice1 = from1;
  twice0.insert(twice0.end(), from0.begin(), from0.end());
  twice1.insert(twice1.end(), from1.begin(), from1.end());
  EXPECT_EQ(rx0, twice0) << o.out;
  EXPECT_EQ(rx1, twice1) << o.out;
  EXPECT_NE(o.out.find(": 5 frames in 0.000 s, can0 on channel 1, can1 on channel 0, 2 times\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Play done: 4 frames on channel 0, 6 on channel 1, 0 refused, 2 skipped"),
            std::string::npos)
      << o.out;

  // Interfaces the map leaves out are skipped; one channel is enough then.
  Ran one = Batch({"--play", log, "--play-map", "can1=ch0"}, ONE);
  EXPECT_EQ(one.status.exitCode, 0) << Describe(one.status) << one.out;
  EXPECT_EQ(LinesStarting(one.out, "TX0").size(), 2u) << one.out;
  EXPECT_NE(one.out.find("Play done: 2 frames on channel 0, 0 refused, 4 skipped"),
            std::string::npos)
      << one.out;
}

// The play starts when its channels are on the bus, and x, a bus off or the
// end of the run stop it with its line.
TEST(Play, ItStartsAtBusOnAndStopsAtBusOffOrX) {
  std::string content;
  for (int i = 0; i < 200; ++i) {
    char line[64];
    snprintf(line, sizeof line, "(%d.%06d) can%d 1%02X#%02X\n", 100 + i / 20, (i % 20) * 50000,
             i % 2, i % 256, i % 256);
    content += line;
  }
  std::string log = WorkFile("long.log", content);
  Process p(Command({"--play", log}, QzsimArgs(2, "1011")),
            Input::TerminalSplit, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  p.Send("4");
  p.Pause(300ms);
  EXPECT_EQ(p.Output().find("Play:"), std::string::npos) << "channel 1 is not on the bus yet";
  p.Send("5");
  ASSERT_TRUE(p.WaitFor("Play: " + Shown(log) + ": 200 frames in 9.950 s"));
  ASSERT_TRUE(p.WaitFor("RX0 ID:S-Id       257=0x00000101 Len:1 01"));
  p.Send("t");
  ASSERT_TRUE(p.WaitFor("BusOff channel 1\nPlay stopped (bus off): "));
  p.Send("5");
  ASSERT_TRUE(p.WaitFor("Play: " + Shown(log)));
  ASSERT_TRUE(p.WaitFor("RX0 ID:S-Id       257=0x00000101 Len:1 01"));
  p.Send("x");
  ASSERT_TRUE(p.WaitFor("Play stopped (end of the run): "));
  p.SendWhen(END_PROMPT, "q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  EXPECT_TRUE(FindPattern(p.Output(), "Play stopped (end of the run): {n} frame{line} on "
                                      "channel 0, {n} on channel 1, 0 refused, 0 skipped"))
      << p.Output();
}

// A log of frames every `stepMs` on can0, after a comment line: frame k is
// on line k + 2.
std::string PacedLog(int frames, int stepMs) {
  std::string content = "# paced\n";
  for (int k = 0; k < frames; ++k) {
    char line[64];
    snprintf(line, sizeof line, "(%d.%06d) can0 123#%02X\n", 1000 + k * stepMs / 1000,
             (k * stepMs % 1000) * 1000, k % 256);
    content += line;
  }
  return content;
}

// A play's progress in the statistics' lines: the pass, the file's line of
// the frame done last, and the time the rest takes at the log's pace, which
// lies between what the frames done last and next leave. None after the
// play's end line.
TEST(Play, ItsProgressInTheStatistics) {
  const int FRAMES = 13, STEP_MS = 100; // 1.2 s a pass, two passes
  std::string log = WorkFile("paced.log", PacedLog(FRAMES, STEP_MS));
  Ran o = Batch({"--play", log, "--play-loop", "2", "--stats=0.4", "--quiet"});
  EXPECT_EQ(o.status.exitCode, 0) << Describe(o.status) << o.out;
  std::vector<std::string> lines = LinesStarting(o.out, "Stats play: ");
  ASSERT_GE(lines.size(), 3u) << o.out;
  const double passS = (FRAMES - 1) * STEP_MS / 1000.0;
  unsigned lastPass = 0, lastLine = 0;
  for (const std::string &l : lines) {
    unsigned pass = 0, line = 0, total = 0, percent = 0;
    double left = 0;
    ASSERT_EQ(sscanf(l.c_str(), "Stats play: pass %u of 2, line %u of %u (%u%%), %lf s left", &pass,
                     &line, &total, &percent, &left),
              5)
        << l;
    EXPECT_EQ(total, unsigned(FRAMES + 1)) << l;
    EXPECT_EQ(percent, line * 100 / total) << l;
    EXPECT_TRUE(pass > lastPass || (pass == lastPass && line >= lastLine)) << l;
    ASSERT_GE(line, 2u) << l;
    double done = (line - 2) * STEP_MS / 1000.0, next = done + STEP_MS / 1000.0;
    double after = (2 - pass) * passS;
    EXPECT_LE(left, after + passS - done + 0.05) << l;
    EXPECT_GE(left, after + passS - std::min(next, passS) - 0.05) << l;
    lastPass = pass;
    lastLine = line;
  }
  EXPECT_EQ(lastPass, 2u) << o.out;
  EXPECT_EQ(o.out.find("Stats play: ", o.out.find("Play done: ")), std::string::npos) << o.out;
}

// A batch run whose lines go to a file or pipe prints a play's progress
// every 10 s when it has no --stats to show it; on a terminal, or with
// --stats, it does not. The three runs go side by side.
TEST(Play, ABatchRunToAFileTellsItsProgressEveryTenSeconds) {
  std::string log = WorkFile("ten.log", PacedLog(23, 500)); // 11 s
  Process piped(Command({"--batch", "--quiet", "--play", log}, TWO), Input::Null, {NO_REGISTRY});
  Process shown(Command({"--batch", "--quiet", "--play", log}, TWO), Input::Terminal,
                {NO_REGISTRY});
  Process stats(Command({"--batch", "--quiet", "--stats=5", "--play", log}, TWO), Input::Null,
                {NO_REGISTRY});
  ASSERT_TRUE(piped.Start() && shown.Start() && stats.Start());
  for (Process *p : {&piped, &shown, &stats}) {
    Status s = p->Wait();
    EXPECT_EQ(s.exitCode, 0) << Describe(s) << p->Output();
  }
  std::vector<std::string> lines = LinesStarting(piped.Output(), "Batch play: ");
  ASSERT_EQ(lines.size(), 1u) << piped.Output();
  unsigned line = 0;
  double left = 0;
  ASSERT_EQ(sscanf(lines[0].c_str(), "Batch play: line %u of 24 (%*u%%), %lf s left", &line, &left),
            2)
      << lines[0];
  // 10 s into the play: the frame at 10.0 s (line 22) is done or next.
  EXPECT_GE(line, 21u) << lines[0];
  EXPECT_LE(line, 22u) << lines[0];
  EXPECT_NEAR(left, 1.0, 0.6) << lines[0];
  EXPECT_EQ(shown.Output().find("Batch play"), std::string::npos) << shown.Output();
  EXPECT_EQ(stats.Output().find("Batch play"), std::string::npos) << stats.Output();
  EXPECT_EQ(LinesStarting(stats.Output(), "Stats play: ").size(), 2u) << stats.Output();
}

TEST(Play, BadInputIsRefusedWithTheLineAndWhatIsWrong) {
  std::string huge = "(1.000000) can0 123#11\n# " + std::string(500, 'x') + "\n";
  struct Case {
    std::string name, content, reason;
  };
  const std::vector<Case> cases = {
      {"malformed.log", "(1.000000) can0 123#11\n\n(1.5) can0 123#11\n",
       "malformed.log line 3: the time stamp must be (SECONDS.MICROSECONDS), six decimals"},
      {"badframe.log", "(1.000000) can0 123#1\n", "badframe.log line 1: data must be pairs"},
      {"noframe.log", "(1.000000) can0\n", "noframe.log line 1: no frame after the interface"},
      {"third.log",
       "(1.000000) can0 123#11\n(1.000000) can1 123#11\n(1.000000) can0 001#\n"
       "(1.000000) can2 123#11\n",
       "third.log line 4: a third interface, can2 (can0 and can1 play on channels 0 and 1; "
       "choose with --play-map)"},
      {"huge.log", huge, "huge.log line 2: longer than 400 characters"},
      {"empty.log", "", "empty.log has no frame to play (0 skipped)"},
      {"errors.log", "(1.000000) can0 20000004#0004000000000000\n",
       "errors.log has no frame to play (1 skipped)"},
  };
  for (const Case &c : cases) {
    std::string path = WorkFile(c.name, c.content);
    ExpectRefused({"--play", path}, "zoruda2: option --play: " + Shown(path), c.reason);
  }
  std::string good = WorkFile("good.log", LOG);
  ExpectRefused({"--play", TEST_WORK_DIR "/nonesuch.log"}, "zoruda2: option --play: ",
                "nonesuch.log: no such file");
  ExpectRefused({"--play", TEST_WORK_DIR}, "zoruda2: option --play: ", ": a folder, not a log");
  ExpectRefused({"--play", "/dev/null"}, "zoruda2: option --play: /dev/null: not a regular file");
  ExpectRefused({"--play", good, "--play-map", "cna0=ch0"},
                "zoruda2: option --play: --play-map names cna0, which ", "good.log does not have");
  ExpectRefused({"--play-loop", "2"}, "zoruda2: option --play: --play-map, --play-loop, "
                                      "--play-gap and --play-no-time need --play");
  ExpectRefused({"--play", good, "--play-loop", "0"}, "zoruda2: option --play-loop: '0': ");
  ExpectRefused({"--play", good, "--play-loop", "x"}, "zoruda2: option --play-loop: 'x': ");
  ExpectRefused({"--play", good, "--play-gap", "1.0005"}, "zoruda2: option --play-gap: ");
  ExpectRefused({"--play", good, "--play-gap", "-1"}, "zoruda2: option --play-gap: ");
  ExpectRefused({"--play", good, "--play-map", "can0"}, "zoruda2: option --play-map: ",
                "NAME=chN");
  ExpectRefused({"--play", good, "--play-map", "can0=ch2"}, "zoruda2: option --play-map: ",
                "ch0 or ch1");
  ExpectRefused({"--play", good, "--play-map", "can0=ch0,can0=ch1"},
                "zoruda2: option --play-map: can0 is assigned twice");
  ExpectRefused({"--play", good, "--play", good}, "zoruda2: option --play may be given once");
}

// A log whose second interface plays on channel 1 needs two channels.
TEST(Play, AChannelTheRunDoesNotSetUpEndsTheRun) {
  std::string log = WorkFile("two.log", LOG);
  Ran o = Batch({"--play", log}, ONE);
  EXPECT_EQ(o.status.exitCode, 1) << Describe(o.status);
  EXPECT_NE(o.out.find("ERROR: --play: channel 1 is not set up (choose with --play-map)\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("LoadLibrary"), std::string::npos) << o.out;
}

} // namespace
