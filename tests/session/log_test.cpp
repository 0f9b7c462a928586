// --log, --log-names and --filter in whole sessions: what the log holds for
// every kind of object and under which names, and what the filter lets
// through to the screen and the log. The line format itself is checked
// against candump, canplayer, python-can and tshark (vm_checks.sh,
// log_peers_test.cpp); the log that cannot be written in log_failures_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <map>
#include <thread>

#include "tests/session/log_runs.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/program_text.h"

using namespace zoruda2_test;
using namespace log_test;
using namespace std::chrono_literals;


namespace {

// Without --log-errors the log holds the frames only, as candump -l writes
// them; the status events and overflows are shown as always.
TEST(Log, TheFramesOnlyUnlessErrorFramesAreAskedFor) {
  std::string dir = Folder("frames");
  Burst b = EveryKind();
  Ran r = RunScripted(dir, b.script, {"--log", dir + "/x.log"});
  EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  std::vector<std::string> frames(b.logged.begin(), b.logged.begin() + 10);
  EXPECT_EQ(Frames(ReadLog(dir + "/x.log")), frames);
  EXPECT_NE(r.out.find("Log file: " + dir +
                       "/x.log: 10 lines, 0 lost; 1 receive overflow reported by the interface; "
                       "frames lost there not counted by it\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(r.out, "CanL2ChipStatusChanged: Channel:"), 3u) << r.out;
  EXPECT_NE(r.out.find("CanL2ChipReceiverOverFlow: Channel:1\n"), std::string::npos);
}

TEST(Log, EveryKindOfObjectAsItsLine) {
  std::string dir = Folder("kinds");
  Burst b = EveryKind();
  int64_t before = WallClockUs();
  Ran r = RunScripted(dir, b.script, {"--log", dir + "/x.log", "--log-errors"});
  int64_t after = WallClockUs();
  EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  std::vector<LogLine> log = ReadLog(dir + "/x.log");
  EXPECT_EQ(Frames(log), b.logged);
  EXPECT_NE(r.out.find("Log file: " + dir +
                       "/x.log: 14 lines, 0 lost; 1 receive overflow reported by the interface; "
                       "frames lost there not counted by it\n"),
            std::string::npos)
      << r.out;
  // Shown as always, also what the log leaves out.
  EXPECT_NE(r.out.find("RX2 ID:S-Id       291=0x00000123 Len:1 22\n"), std::string::npos);
  EXPECT_NE(r.out.find("GeneralError: x\n"), std::string::npos);
  EXPECT_NE(r.out.find("CanL2Setup: Channel:1 AssTimeStampRes:10000 us\n"), std::string::npos);
  ASSERT_EQ(log.size(), b.logged.size());
  // The stamps count from the open in each channel's unit: 10 ms and 210 ms
  // on both channels (100 us and 10 ms units), one zero for both.
  EXPECT_EQ(log[0].us, log[1].us);
  EXPECT_EQ(log[2].us - log[0].us, 200000);
  EXPECT_EQ(log[3].us - log[1].us, 200000);
  EXPECT_GE(log[0].us, before);
  // Objects without a stamp on those channels follow the last stamped line.
  for (size_t i = 4; i < log.size(); ++i)
    EXPECT_EQ(log[i].us, log[i % 2 == 0 ? 2 : 3].us) << i;
  EXPECT_LE(log.back().us, after);
}

// --log-direction: a frame's line ends with R when the channel received it,
// T when it sent it (its confirmation); an error frame's line has nothing.
// On qzsim, whose channels hear each other, each frame a channel sends is
// logged twice, and the direction tells the two apart. The screen is as
// without the option.
TEST(Log, DirectionsTellTheFramesAChannelSentFromThoseItReceived) {
  std::string dir = Folder("direction");
  Burst b = EveryKind();
  std::string log = dir + "/x.log";
  Ran plain = RunScripted(dir, b.script, {"--log", log, "--log-errors"});
  Ran r = RunScripted(dir, b.script, {"--log", log, "--log-errors", "--log-direction"});
  EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  std::vector<LogLine> lines = ReadLog(log, true);
  EXPECT_EQ(Frames(lines), b.logged);
  std::string directions;
  for (const LogLine &l : lines)
    directions += l.direction != 0 ? l.direction : '-';
  EXPECT_EQ(directions, "RRRTRRRRRT----");
  EXPECT_EQ(WithoutTimeStamps(r.out), WithoutTimeStamps(plain.out));

  // A play starts once both channels are on the bus: each hears the other's
  // frame.
  std::string played = dir + "/play.log";
  WriteFile(played, "(1.000000) can0 123#DEADBEEF\n(1.000000) can1 1ABCDEF0#R3\n");
  Ran q =
      RunToEnd(Command({"--batch", "--log", log, "--log-direction", "--play", played}, QZSIM_TWO),
               {NO_REGISTRY});
  EXPECT_EQ(q.status.exitCode, 0) << Describe(q.status) << q.out;
  std::vector<std::string> logged;
  for (const LogLine &l : ReadLog(log, true))
    logged.push_back(l.name + " " + l.frame + " " + l.direction);
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"can0 123#DEADBEEF T", "can0 1ABCDEF0#R3 R",
                                              "can1 123#DEADBEEF R", "can1 1ABCDEF0#R3 T"}));
}

// A session with keys on qzsim: what the screen shows and what the log holds
// agree, line for line; a confirmation and its frame received on the other
// channel carry the same moment.
TEST(Log, AQzsimSessionLineForLine) {
  std::string dir = Folder("qzsim");
  int64_t before = WallClockUs();
  Process p(Command({"--log", dir + "/q.log", "--log-errors"}, QZSIM_TWO), Input::TerminalSplit,
            {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  for (auto [keys, awaited] : std::vector<std::pair<std::string, std::string>>{
           {"4", "BusOn channel 0\n"},
           {"6", "RX1 ID:S-Id         0=0x00000000 Len:2 01 11 Time:"},
           {"7", "RX0 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time:"},
           {"r", "CanL2ChipStatusChanged: Channel:0BusOff"},
           {"t", "CanL2ChipStatusChanged: Channel:1BusOff"},
           {"x", END_PROMPT}}) {
    p.Send(keys);
    ASSERT_TRUE(p.WaitFor(awaited)) << keys;
  }
  p.Send("q");
  EXPECT_EQ(p.Wait().exitCode, 'q');
  int64_t after = WallClockUs();
  std::vector<LogLine> log = ReadLog(dir + "/q.log");
  // The lines the screen shows for the same objects, in the same order.
  std::vector<std::string> shown;
  for (const std::string &line : Lines(p.Output())) {
    if (line.rfind("CanL2ChipStatusChanged: Channel:", 0) == 0)
      shown.push_back("can" + line.substr(32, 1) +
                      (line.find("BusOff") != std::string::npos ? " 20000040#0000000000000000"
                                                                 : " 20000004#0040000000000000"));
    else if (line.rfind("TX", 0) == 0 || line.rfind("RX", 0) == 0)
      shown.push_back("can" + line.substr(2, 1) +
                      (line.find("Len:2 01 11") != std::string::npos ? " 000#0111" : " 001#812122"));
  }
  EXPECT_EQ(Frames(log), shown);
  EXPECT_EQ(Frames(log), (std::vector<std::string>{
                             "can0 20000004#0040000000000000", "can1 20000004#0040000000000000",
                             "can0 000#0111", "can1 000#0111", "can1 001#812122",
                             "can0 001#812122", "can0 20000040#0000000000000000",
                             "can1 20000040#0000000000000000"}));
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[2].us, log[3].us);
  EXPECT_EQ(log[4].us, log[5].us);
  std::map<std::string, int64_t> last;
  for (const LogLine &l : log) {
    EXPECT_GE(l.us, before);
    EXPECT_LE(l.us, after);
    EXPECT_GE(l.us, last[l.name]) << l.name << " went back";
    last[l.name] = l.us;
  }
  // The screen is the same as without the option, but for the log's line.
  std::string out = WithoutTimeStamps(WithoutBuildDate(p.Output()));
  std::string end = "Log file: " + dir + "/q.log: 8 lines, 0 lost\n" + END_PROMPT;
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  EXPECT_EQ(Count(out, "Log file:"), 1u);
}

// Without a name the file is zoruda2-<local time>.log in the current folder,
// named on the screen once; the run after r appends to it. (A name that a
// file has already: log_safety_test.cpp.)
TEST(Log, TheDefaultNameAndARunAfterR) {
  std::string dir = Folder("default");
  time_t before = time(nullptr);
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir,
                                   ZORUDA2_BINARY, "--log"};
  argv.insert(argv.end(), QZSIM_TWO.begin(), QZSIM_TWO.end());
  Process p(argv, Input::TerminalSplit, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.SendWhen(PRESS_4, "6"));
  ASSERT_TRUE(p.SendWhen("RX1 ID:S-Id         0=0x00000000 Len:2 01 11", "x"));
  ASSERT_TRUE(p.SendWhen(END_PROMPT, "r"));
  ASSERT_TRUE(p.SendWhen(PRESS_4, "7"));
  ASSERT_TRUE(p.SendWhen("RX0 ID:S-Id         1=0x00000001 Len:3 81 21 22", "x"));
  ASSERT_TRUE(p.SendWhen(END_PROMPT, "q"));
  EXPECT_EQ(p.Wait().exitCode, 'q');
  time_t after = time(nullptr);

  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    files.push_back(e.path().filename());
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].string();
  bool named = false;
  for (time_t t = before; t <= after && !named; ++t) {
    char expected[64];
    strftime(expected, sizeof expected, "zoruda2-%Y-%m-%d_%H%M%S.log", localtime(&t));
    named = name == expected;
  }
  EXPECT_TRUE(named) << name;
  const std::string &out = p.Output();
  EXPECT_EQ(Count(out, "Log file: " + name + "\n"), 1u) << out;
  EXPECT_LT(out.find("Log file: " + name + "\n"), out.find("LoadLibrary\n"));
  EXPECT_EQ(Count(out, "Log file: " + name + ": 2 lines, 0 lost\n"), 2u) << out;
  std::vector<std::string> frames = Frames(ReadLog(dir + "/" + name));
  EXPECT_EQ(frames, (std::vector<std::string>{"can0 000#0111", "can1 000#0111", "can1 001#812122",
                                              "can0 001#812122"}));
}

TEST(Log, NamesOfTheChannels) {
  std::string dir = Folder("names");
  std::string burst = "match 04030800 answer " +
                      FrameHex(OID_CANL2_RX_FRAME, 0, {0x1, false, false, 0, {}}) + " " +
                      FrameHex(OID_CANL2_RX_FRAME, 1, {0x2, false, false, 0, {}}) + "\n";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> positional;
    std::vector<std::string> frames;
  };
  std::vector<std::string> board3 = SCRIPTED_TWO;
  board3[1] = "3";
  const Case cases[] = {
      {{}, SCRIPTED_TWO, {"can0 001#", "can1 002#"}},
      {{}, board3, {"can6 001#", "can7 002#"}},
      {{"--log-names", "vcan0,long_name-1.15"}, SCRIPTED_TWO, {"vcan0 001#", "long_name-1.15 002#"}},
      {{"--log-names=x"}, SCRIPTED_TWO, {"x 001#", "can1 002#"}},
  };
  for (const Case &c : cases) {
    WriteFile(dir + "/script.txt", burst);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--batch=0.5", "--log", dir + "/n.log"});
    Process p(Command(options, c.positional), Input::Null,
              {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"});
    ASSERT_TRUE(p.Start());
    EXPECT_EQ(p.Wait().exitCode, 0) << p.Output();
    EXPECT_EQ(Frames(ReadLog(dir + "/n.log")), c.frames);
  }
  // One name that the other channel has by default: said, and nothing starts.
  Process p(Command({"--batch=0.5", "--log", dir + "/n.log", "--log-names", "can1"}, SCRIPTED_TWO),
            Input::Null, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 1);
  EXPECT_NE(p.Output().find("ERROR: log file: both channels would be can1 (--log-names A,B)\n"),
            std::string::npos)
      << p.Output();
  EXPECT_EQ(p.Output().find("LoadLibrary"), std::string::npos);
}

// --filter: the frames and status events that pass are shown and logged;
// every other object is shown as without the option.
TEST(Filter, ShowsAndLogsWhatPasses) {
  std::string dir = Folder("filter");
  Burst b = EveryKind();
  Ran r = RunScripted(dir, b.script, {"--log", dir + "/f.log", "--filter", "123:7FF,#40"});
  EXPECT_EQ(r.status.exitCode, 0) << r.out;
  EXPECT_EQ(Frames(ReadLog(dir + "/f.log")),
            (std::vector<std::string>{"can0 123#DEADBEEF", "can0 123#R4",
                                      "can1 20000044#000C000000000000"}));
  std::string shown;
  for (const std::string &line : Lines(r.out))
    if (line.rfind("RX", 0) == 0 || line.rfind("TX", 0) == 0 || line.rfind("CanL2Chip", 0) == 0 ||
        line.rfind("GeneralError", 0) == 0 || line.rfind("CanL2Setup", 0) == 0)
      shown += line + "\n";
  EXPECT_EQ(shown, "CanL2Setup: Channel:0 AssTimeStampRes:  100 us\n"
                   "CanL2Setup: Channel:1 AssTimeStampRes:10000 us\n"
                   "RX0 ID:S-Id       291=0x00000123 Len:4 de ad be ef\n"
                   "RX0 ID:S-Id       291=0x00000123 Len:4 RTR\n"
                   "CanL2ChipStatusChanged: Channel:1BusOff WarnState ChipError:0x00\n"
                   "RX2 ID:S-Id       291=0x00000123 Len:1 22\n"
                   "GeneralError: x\n");
  // Without a log the filter works alike.
  Ran plain = RunScripted(dir, b.script, {"--filter", "0~0,#4"});
  EXPECT_EQ(plain.status.exitCode, 0);
  EXPECT_EQ(Count(plain.out, "\nRX"), 0u) << plain.out;
  EXPECT_EQ(Count(plain.out, "\nTX"), 0u);
  EXPECT_EQ(Count(plain.out, "CanL2ChipStatusChanged"), 2u) << plain.out;
  EXPECT_EQ(Count(plain.out, "CanL2ChipReceiverOverFlow: Channel:1\n"), 1u);
}

} // namespace
