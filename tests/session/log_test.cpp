// --log, --log-names and --filter in whole sessions: what the log holds for
// every kind of object, where and when it is written, what happens when it
// cannot be, and what the filter lets through to the screen and the log.
// The line format itself is checked against candump, canplayer, python-can
// and tshark (vm_checks.sh, log_peers_test.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <map>
#include <thread>

#include "tests/session/log_files.h"
#include "tests/support/process.h"
#include "tests/support/text.h"
#include "tests/support/program_text.h"

using namespace zoruda2_test;
using namespace log_test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> QZSIM_TWO = QzsimArgs(2, "1111", BTR_125K);
const std::vector<std::string> SCRIPTED_TWO = {"scripted", "0",  "2",  "255", "c3",
                                               "49",       "fa", "0000", "255", "c3",
                                               "49",       "fa", "0000"};

// Every kind of object the log takes, and some it does not, in one burst on
// channel 0's bus on. Channel 1's set-up answer gives a resolution of 10 ms.
// Stamped frames come first: 10 and 210 ms after the open on both channels.
struct Burst {
  std::string script;
  std::vector<std::string> logged; // "name frame"
};

Burst EveryKind() {
  std::vector<std::string> items = {
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x200, false, false, 1, {0xA0}}, true, 100),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x201, false, false, 1, {0xA1}}, true, 1),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x200, false, false, 1, {0xA2}}, true, 2100),
      FrameHex(OID_CANL2_TX_CONFIRM, 1, {0x201, false, false, 1, {0xA3}}, true, 21),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}}),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x1ABCDEF0, true, false, 2, {1, 2}}),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x123, false, true, 4, {}}),
      FrameHex(OID_CANL2_RX_FRAME, 1, {0x12345678, true, true, 0, {}}),
      FrameHex(OID_CANL2_RX_FRAME, 0, {0x100, false, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}}),
      FrameHex(OID_CANL2_TX_CONFIRM, 1, {0x7FF, false, false, 0, {}}),
      StatusHex(0, 0x40, 0xAA),
      StatusHex(1, 0xC0, 0x00),
      StatusHex(0, 0x00, 0xD9),
      "04031301", // receiver overflow, channel 1
      FrameHex(OID_CANL2_RX_FRAME, 2, {0x123, false, false, 1, {0x22}}), // no such channel
      "0502ff7800", // GeneralError "x"
  };
  Burst b;
  b.script = "match 0c030401 answer 060305011027\nmatch 04030800 answer";
  for (const std::string &i : items)
    b.script += " " + i;
  b.script += "\n";
  b.logged = {"can0 200#A0",
              "can1 201#A1",
              "can0 200#A2",
              "can1 201#A3",
              "can0 123#DEADBEEF",
              "can1 1ABCDEF0#0102",
              "can0 123#R4",
              "can1 12345678#R",
              "can0 100#0102030405060708",
              "can1 7FF#",
              "can0 2000008C#000C040A00000000",
              "can1 20000044#000C000000000000",
              "can0 200000A8#0000801900000000",
              "can1 20000004#0001000000000000"};
  return b;
}

// A batch run of the scripted driver with the burst, for the given time.
Ran RunScripted(const std::string &dir, const std::string &script,
                std::vector<std::string> options, const char *seconds = "0.6",
                std::vector<std::string> extraEnv = {}) {
  WriteFile(dir + "/script.txt", script);
  options.insert(options.begin(), std::string("--batch=") + seconds);
  std::vector<std::string> env = {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  Process p(Command(options, SCRIPTED_TWO), Input::Null, env);
  EXPECT_TRUE(p.Start());
  Ran r{p.Wait(), p.Output(), p.Errors()};
  return r;
}

// Without --log-errors the log holds the frames only, as candump -l writes
// them; the status events and overflows are shown as always.
TEST(Log, TheFramesOnlyUnlessErrorFramesAreAskedFor) {
  std::string dir = Folder("frames");
  Burst b = EveryKind();
  Ran r = RunScripted(dir, b.script, {"--log", dir + "/x.log"});
  EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  std::vector<std::string> frames(b.logged.begin(), b.logged.begin() + 10);
  EXPECT_EQ(Frames(ReadLog(dir + "/x.log")), frames);
  EXPECT_NE(r.out.find("Log file: " + dir + "/x.log: 10 lines, 0 lost\n"), std::string::npos)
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
  EXPECT_NE(r.out.find("Log file: " + dir + "/x.log: 14 lines, 0 lost\n"), std::string::npos)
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

TEST(Log, OptionValuesRefusedAtOnce) {
  std::string dir = Folder("refused");
  const std::vector<std::vector<std::string>> cases = {
      {"--log="},
      {"--log-names", "a,a"},
      {"--log-names", "a,b,c"},
      {"--log-names", "sixteen_chars_ab"},
      {"--log-names", "a b"},
      {"--log-names", ""},
      {"--log-names", "a,"},
      {"--log-names=can0/x"},
      {"--filter", "123"},
      {"--filter", ""},
      {"--filter", "123:7FF,"},
      {"--filter=#zz"},
      {"--filter", "1:2,,3:4"},
      {"--log", dir + "/a.log", "--log", dir + "/b.log"},
      {"--log-errors"},
      {"--log-errors=yes", "--log", dir + "/a.log"},
      {"--filter", "1:2", "--filter", "3:4"},
  };
  for (const std::vector<std::string> &options : cases) {
    Process p(Command(options, QZSIM_TWO), Input::Null, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    Status s = p.Wait();
    std::string what = options[0] + (options.size() > 1 ? " " + options[1] : "");
    EXPECT_EQ(s.exitCode, 2) << what;
    EXPECT_EQ(p.Output(), "") << what;
    EXPECT_EQ(p.Errors().rfind("zoruda2: option --", 0), 0u) << what << ": " << p.Errors();
    EXPECT_EQ(Count(p.Errors(), "\n"), 1u) << what << ": " << p.Errors();
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/a.log"));
}

// A file that cannot be opened (a folder, a missing folder; a file the user
// may not write is tried in the VM, where the tests need not run as root):
// said, and the run loads no library.
TEST(Log, AFileThatCannotBeOpened) {
  std::string dir = Folder("unopened");
  const std::map<std::string, std::string> reasons = {
      {dir, "Is a directory"},
      {dir + "/missing/x.log", "No such file or directory"}};
  for (const auto &[path, reason] : reasons) {
    Process p(Command({"--batch=0.5", "--log", path}, QZSIM_TWO), Input::Null, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    EXPECT_EQ(p.Wait().exitCode, 1) << path;
    const std::string &out = p.Output();
    // The run's error text is cut at 80 characters; standard error has it all.
    EXPECT_NE(out.find("ERROR: " + ("log file not opened (" + reason + "): " + path).substr(0, 80) +
                       "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(p.Errors(), "zoruda2: log file " + path + " not opened: " + reason + "\n");
    EXPECT_EQ(out.find("LoadLibrary"), std::string::npos) << out;
    EXPECT_EQ(out.find("Log file:"), std::string::npos) << out;
  }
}

// Every write fails (/dev/full): told once on the screen and once on
// standard error; the run goes on; its line counts every line as lost; the
// batch run has failed.
TEST(Log, WritesThatFailAreToldOnceAndCounted) {
  std::string dir = Folder("full");
  Burst b = EveryKind();
  Ran r = RunScripted(dir, b.script, {"--log", "/dev/full", "--log-errors"});
  EXPECT_EQ(r.status.exitCode, 1) << Describe(r.status);
  const std::string told =
      "Log file: writing to /dev/full failed (No space left on device): log lines are lost\n";
  EXPECT_EQ(Count(r.out, told), 1u) << r.out;
  EXPECT_EQ(r.err, told);
  EXPECT_NE(r.out.find("GeneralError: x\nQzRdEndThread\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Log file: /dev/full: 0 lines, 14 lost\n"), std::string::npos) << r.out;
}

// A write that stops halfway (a file size limit: the disk fills up): the
// file keeps whole lines only, and the lines counted lost are the rest. The
// limit's signal (SIGXFSZ) does not end the program: the write fails.
TEST(Log, AWriteThatStopsHalfwayLeavesWholeLines) {
  std::string dir = Folder("half");
  std::string burst = "match 04030800 answer";
  for (int i = 0; i < 400; ++i)
    burst += " " + FrameHex(OID_CANL2_RX_FRAME, 0,
                            {0x100u + i, false, false, 8, {uint8_t(i), 2, 3, 4, 5, 6, 7, 8}});
  WriteFile(dir + "/script.txt", burst + "\n");
  // 8 blocks of 512 bytes: the first write (about 12 kB) stops at 4 kB.
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f 8; exec \"$@\"",
                                   "sh", ZORUDA2_BINARY, "--batch=0.5", "--log", dir + "/h.log"};
  argv.insert(argv.end(), SCRIPTED_TWO.begin(), SCRIPTED_TWO.end());
  Process p(argv, Input::Null, {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"});
  ASSERT_TRUE(p.Start());
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 1) << Describe(s);
  std::vector<LogLine> log = ReadLog(dir + "/h.log");
  EXPECT_GT(log.size(), 50u);
  EXPECT_LT(log.size(), 400u);
  EXPECT_LE(std::filesystem::file_size(dir + "/h.log"), 4096u);
  for (size_t i = 0; i < log.size(); ++i) {
    char frame[48];
    snprintf(frame, sizeof frame, "%03zX#%02zX02030405060708", 0x100 + i, i & 0xFF);
    EXPECT_EQ(log[i].frame, frame) << i;
  }
  EXPECT_NE(p.Output().find("Log file: " + dir + "/h.log: " + std::to_string(log.size()) +
                            " lines, " + std::to_string(400 - log.size()) + " lost\n"),
            std::string::npos)
      << p.Output();
  EXPECT_NE(p.Output().find("failed (File too large): log lines are lost\n"), std::string::npos);
}

// Ctrl+C stops the display at once, but every object already taken from the
// driver still goes into the log. Here the screen (a pipe nobody reads for
// a while) holds the console up while 3000 frames wait in the queue.
TEST(Log, AnInterruptStillLogsWhatWasReceived) {
  std::string dir = Folder("interrupt");
  std::string burst = "match 04030800 answer " +
                      FrameHex(OID_CANL2_RX_FRAME, 0, {0x321, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}) +
                      "*3000\n";
  WriteFile(dir + "/script.txt", burst);
  Process p(Command({"--log", dir + "/i.log"}, SCRIPTED_TWO), Input::TerminalSplit,
            {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.SendWhen(PRESS_4, "4"));
  // Not reading the output: the program blocks once the pipe is full.
  std::this_thread::sleep_for(1s);
  p.Signal(SIGINT);
  Status s = p.Wait();
  EXPECT_EQ(s.signal, SIGINT) << Describe(s);
  size_t shown = Count(p.Output(), "RX0 ID:S-Id       801=0x00000321 Len:8");
  EXPECT_LT(shown, 3000u) << "the display was not cut short: the case did not arise";
  std::vector<LogLine> log = ReadLog(dir + "/i.log");
  EXPECT_EQ(log.size(), 3000u);
  EXPECT_NE(p.Output().find("Log file: " + dir + "/i.log: 3000 lines, 0 lost\n"), std::string::npos)
      << p.Output().substr(p.Output().size() > 400 ? p.Output().size() - 400 : 0);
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

namespace {

// Both channels of qzsim at the full rate of a 1 Mbit/s bus (about 8,000
// frames a second each) for a minute (ten seconds in the sanitizer builds),
// the screen to /dev/null: every frame is in the log, in order, each channel's
// times never going back; a loss would be marked (--log-errors).
TEST(Log, AFullBusOnBothChannelsEveryFrameInOrder) {
  const int seconds = SANITIZED_BUILD ? 10 : 60;
  std::string dir = Folder("fullbus");
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > /dev/null", "sh",
                                   ZORUDA2_BINARY, "--batch=" + std::to_string(seconds), "--log",
                                   dir + "/bus.log", "--log-errors"};
  for (const std::string &arg : QzsimArgs(2, "0101"))
    argv.push_back(arg);
  Process p(argv, Input::Null, {NO_REGISTRY, "QZSIM_TRAFFIC=full,0x100,std,8"},
            std::chrono::seconds(seconds + 60));
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 0);
  std::ifstream in(dir + "/bus.log");
  struct Channel {
    bool seen = false;
    uint32_t counter = 0;
    int64_t us = 0, firstUs = 0;
    uint64_t frames = 0, gaps = 0, silentGaps = 0, overflows = 0, back = 0;
  } ch[2];
  uint64_t other = 0;
  bool overflowPending[2] = {false, false};
  for (std::string line; std::getline(in, line);) {
    // "(1734000000.123456) can0 100#0700000000000000"
    if (line.size() != 45 || line.compare(19, 4, " can") != 0 || line.compare(24, 5, " 100#") != 0) {
      if (line.size() == 50 && line.compare(25, 16, "20000004#0001000") == 0)
        overflowPending[line[23] - '0'] = true, ++ch[line[23] - '0'].overflows;
      else
        ++other;
      continue;
    }
    Channel &c = ch[line[23] - '0'];
    int64_t us = std::stoll(line.substr(1, 10)) * 1000000 + std::stoll(line.substr(12, 6));
    uint32_t counter = 0;
    for (int i = 0; i < 4; ++i)
      counter |= static_cast<uint32_t>(std::stoul(line.substr(29 + 2 * i, 2), nullptr, 16)) << (8 * i);
    if (c.seen && counter != c.counter + 1) {
      ++c.gaps;
      if (!overflowPending[&c - ch])
        ++c.silentGaps;
    }
    if (c.seen && us < c.us)
      ++c.back;
    if (!c.seen)
      c.firstUs = us;
    overflowPending[&c - ch] = false;
    c.seen = true;
    c.counter = counter;
    c.us = us;
    ++c.frames;
  }
  EXPECT_EQ(other, 0u);
  for (int i = 0; i < 2; ++i) {
    double span = (ch[i].us - ch[i].firstUs) / 1e6;
    printf("channel %d: %llu frames in %.1f s (%.0f/s), %llu gaps, %llu overflow lines\n", i,
           static_cast<unsigned long long>(ch[i].frames), span, ch[i].frames / span,
           static_cast<unsigned long long>(ch[i].gaps),
           static_cast<unsigned long long>(ch[i].overflows));
    EXPECT_EQ(ch[i].silentGaps, 0u) << "frames lost without an overflow line";
    EXPECT_EQ(ch[i].gaps, 0u) << "frames lost";
    EXPECT_EQ(ch[i].back, 0u);
    EXPECT_GT(ch[i].frames, 7000u * (seconds - 2)) << "not a full bus";
  }
}

} // namespace
