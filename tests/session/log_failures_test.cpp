// --log in whole sessions when things go wrong: values refused, a file that
// cannot be opened or written, an interrupt, and a full bus for a minute.
#include <gtest/gtest.h>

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
      {"--log-direction"},
      {"--log-direction=yes", "--log", dir + "/a.log"},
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
  // Every object shown, the burst's last one before the loop's last line
  // (the key 5's line and the told line may come between, as the reader and
  // the log's half second fall).
  size_t loopEnd = r.out.find("QzRdEndThread\n");
  EXPECT_NE(loopEnd, std::string::npos) << r.out;
  EXPECT_LT(r.out.find("GeneralError: x\n"), loopEnd) << r.out;
  EXPECT_NE(r.out.find("Log file: /dev/full: 0 lines, 14 lost; 1 receive overflow reported by the "
                       "interface; frames lost there not counted by it\n"),
            std::string::npos)
      << r.out;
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
