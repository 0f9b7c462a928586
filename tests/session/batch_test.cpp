// --batch: runs for scripts that end by themselves, with a status that says
// whether the run worked, whatever standard input is.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> TWO_CHANNELS = QzsimArgs(2, "1111", BTR_125K);

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string> &positional = TWO_CHANNELS) {
  options.insert(options.end(), positional.begin(), positional.end());
  return Args(options);
}

// A batch run with its time: both channels go on the bus as keys 4 and 5 put
// them there, the run ends by itself, the end prompt never shows, status 0.
// Its input ends at once (a script's /dev/null): that ends nothing.
TEST(Batch, EndsAfterItsTimeWithoutThePromptWhateverTheInput) {
  for (Input input : {Input::Null, Input::TerminalSplit}) {
    Process p(With({"--batch=1"}), input, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    auto begin = std::chrono::steady_clock::now();
    Status s = p.Wait();
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(s.exitCode, 0) << Describe(s) << "\n" << p.Output();
    EXPECT_GE(took, 1s);
    const std::string &out = p.Output();
    size_t loop = out.find(PRESS_4);
    ASSERT_NE(loop, std::string::npos) << out;
    EXPECT_EQ(out.substr(loop + PRESS_4.size()),
              "BusOn channel 0\nBusOn channel 1\nQzRdEndThread\nDriverClose\nFreeLibrary\n");
    EXPECT_EQ(out.find(END_PROMPT), std::string::npos);
  }
}

// The next argument is the time only where the positional arguments need it
// not to be; with one channel only channel 0 goes on the bus.
TEST(Batch, KeysStillWorkAndXEndsTheRunEarly) {
  Process p(With({"--batch"}, QzsimArgs(1, "1111", BTR_125K)),
            Input::TerminalSplit, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("BusOn channel 0\n"));
  p.SendAfter(300ms, "1");
  ASSERT_TRUE(p.WaitFor("ChannelInfo: Channel:0"));
  p.Send("x");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 0) << Describe(s);
  EXPECT_EQ(p.Output().find("BusOn channel 1"), std::string::npos) << p.Output();
  EXPECT_EQ(p.Output().find(END_PROMPT), std::string::npos);
}

// Without a time the run goes on until it is stopped; an interrupt is the
// normal end of such a run: in order, status 0.
TEST(Batch, AnInterruptEndsAnOpenEndedRunInOrder) {
  for (int sig : {SIGINT, SIGTERM}) {
    Process p(With({"--batch"}), Input::Null, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("BusOn channel 1\n"));
    p.Pause(300ms);
    EXPECT_TRUE(p.Running()) << "the end of the input ended the run";
    p.Signal(sig);
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 0) << Describe(s);
    EXPECT_NE(p.Output().find("DriverClose\nFreeLibrary\n"), std::string::npos) << p.Output();
  }
}

// A run that did not work ends with status 1: a library that cannot be
// loaded, a request the driver refuses.
TEST(Batch, ARunThatFailedEndsWithStatusOne) {
  Process missing(With({"--batch=0.2"}, {"nonesuch", "0", "1", "255", "c3", "49", "fa", "1111"}),
                  Input::Null, {NO_REGISTRY});
  ASSERT_TRUE(missing.Start());
  Status s = missing.Wait();
  EXPECT_EQ(s.exitCode, 1) << Describe(s);
  EXPECT_NE(missing.Output().find("ERROR: LoadLibrary"), std::string::npos);
  EXPECT_EQ(missing.Output().find(END_PROMPT), std::string::npos);

  // The scripted driver refuses channel 1's bus on (status 2).
  const std::string script =
      WriteWorkFile(TEST_WORK_DIR, "batch_refuse.txt", "match 04030801 status 2\n");
  Process refused(With({"--batch=0.5"}, {"scripted", "0", "2", "255", "c3", "49", "fa", "1111",
                                         "255", "c3", "49", "fa", "1111"}),
                  Input::Null, {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + script});
  ASSERT_TRUE(refused.Start());
  Status r = refused.Wait();
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(refused.Output().find("BusOn channel 1\nERROR: QZERR_WR_BUFFER_FULL\n"),
            std::string::npos)
      << refused.Output();
}

using WallClock = std::chrono::system_clock;

// A file another process writes, looked at again and again: each whole line
// with the time it was first seen.
struct WatchedFile {
  explicit WatchedFile(std::string name) : path(std::move(name)) {}
  std::string path;
  std::vector<std::string> lines;
  std::vector<WallClock::time_point> seen;
  size_t taken = 0; // bytes of whole lines taken

  void Look() {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    auto now = WallClock::now();
    for (size_t end; (end = all.find('\n', taken)) != std::string::npos; taken = end + 1) {
      lines.push_back(all.substr(taken, end - taken));
      seen.push_back(now);
    }
  }
};

double SecondsBetween(WallClock::time_point from, WallClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// "(1734000000.123456) can0 123#DEADBEEF": the time stamp on the wall clock.
WallClock::time_point StampOf(const std::string &logLine) {
  long long seconds = 0, micros = 0;
  EXPECT_EQ(sscanf(logLine.c_str(), "(%lld.%lld)", &seconds, &micros), 2) << logLine;
  return WallClock::time_point(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
}

// Standard output to a file, as `> run.txt` makes it, watched as `tail -f`
// watches it: each statistics line is there within 2 s of its time and each
// frame line within 1 s of its frame, not at the end of the run; the log
// file has each frame within a second of its line on the screen. The remote
// node sends 2 frames a second, which fill no buffer.
TEST(Batch, ARunToAFileShowsEachLineThereAsItHappens) {
  const std::string dir = TEST_WORK_DIR "/batch_to_file";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  WatchedFile screen(dir + "/run.txt"), log(dir + "/run.log");
  Process p(With({"--batch=5", "--stats=1", "--log=" + log.path}, QzsimArgs(2, "1111")),
            Input::Null, {NO_REGISTRY, "QZSIM_TRAFFIC=2"});
  p.OutputToFile(screen.path);
  const auto start = WallClock::now();
  ASSERT_TRUE(p.Start());
  while (p.Running()) {
    screen.Look();
    log.Look();
    p.Pause(20ms);
  }
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 0) << Describe(s) << p.Errors();
  screen.Look();
  log.Look();

  // The lines come on a grid of a second from the start of the command
  // loop, a moment after the program's start.
  unsigned tick = 0;
  for (size_t i = 0; i < screen.lines.size(); ++i)
    if (screen.lines[i].rfind("Stats channel 0: rx ", 0) == 0) {
      ++tick;
      EXPECT_LT(SecondsBetween(start, screen.seen[i]), tick + 2.0) << screen.lines[i];
    }
  EXPECT_GE(tick, 3u);

  // The k-th frame line shows the log's k-th frame, whose time stamp is
  // never after the moment the program took it (the start-up's first one
  // may lie long before: qzsim holds it until the channel's set-up).
  std::vector<size_t> frameLines;
  for (size_t i = 0; i < screen.lines.size(); ++i)
    if (screen.lines[i].rfind("RX", 0) == 0 || screen.lines[i].rfind("TX", 0) == 0)
      frameLines.push_back(i);
  ASSERT_EQ(frameLines.size(), log.lines.size());
  EXPECT_GE(log.lines.size(), 12u) << "2 frames a second on both channels";
  for (size_t k = 0; k < log.lines.size(); ++k) {
    auto shown = screen.seen[frameLines[k]];
    EXPECT_LT(SecondsBetween(StampOf(log.lines[k]), shown), 1.0) << screen.lines[frameLines[k]];
    EXPECT_LT(SecondsBetween(shown, log.seen[k]), 1.0) << log.lines[k];
  }
}

TEST(Batch, ABadTimeIsRefusedAtOnceWithStatusTwo) {
  for (const char *bad : {"--batch=abc", "--batch=-1", "--batch=0", "--batch=1.0001",
                          "--batch=100000000"}) {
    Process p(With({bad}), Input::Null, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 2) << bad << ": " << Describe(s);
    EXPECT_EQ(p.Output(), "") << bad;
    EXPECT_EQ(p.Errors().rfind("zoruda2: option --batch: ", 0), 0u) << p.Errors();
    EXPECT_EQ(p.Errors().find('\n'), p.Errors().size() - 1) << "one line: " << p.Errors();
  }
}

} // namespace
