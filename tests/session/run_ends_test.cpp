// How plays, sends and batch runs end and what they say then: a play whose
// file changes under it, a batch run's time, end lines after the frames'
// confirmations, lateness without time stamps, counts of one, file names
// with control characters.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

// Both channels at 1 Mbit/s with every special mode on: each frame sent is
// confirmed (its TX line) and received on the other channel.
const std::vector<std::string> TWO = QzsimArgs(2, "1111");

std::string WorkFile(const std::string &name, const std::string &content) {
  return WriteWorkFile(TEST_WORK_DIR, name, content);
}

// A file as the program's messages name it: its last 60 characters, a
// newline among them as \n and an escape character as \x1b.
std::string Shown(const std::string &path) {
  std::string cut = path.size() <= 60 ? path : "..." + path.substr(path.size() - 57);
  std::string shown;
  for (char c : cut)
    shown += c == '\n' ? "\\n" : c == '\x1b' ? "\\x1b" : std::string(1, c);
  return shown;
}

Ran Batch(std::vector<std::string> options, const std::vector<std::string> &positional = TWO) {
  options.insert(options.begin(), "--batch");
  return RunToEnd(Command(options, positional), {NO_REGISTRY});
}

// A log of count frames on can0, gapMs apart, identifier 0x123, the frame's
// number in its two data bytes.
std::string Frames(int count, int gapMs) {
  std::string log;
  for (int i = 0; i < count; ++i) {
    char line[64];
    long long us = 100000000LL + 1000LL * gapMs * i;
    snprintf(line, sizeof line, "(%lld.%06lld) can0 123#%04X\n", us / 1000000, us % 1000000, i);
    log += line;
  }
  return log;
}

// Changes line number `line` (from 1) of the file in place: its identifier
// 123 becomes 456, nothing else moves.
void ChangeLineInPlace(const std::string &path, int line) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = 0;
  for (int i = 1; i < line; ++i)
    at = text.find('\n', at) + 1;
  at = text.find(" 123#", at);
  f.clear();
  f.seekp(static_cast<std::streamoff>(at));
  f << " 456#";
}

// A play whose file changed since it was checked sends nothing that was not
// checked, and says so. On a bus on after the change: it stops at its first
// line; the next run does not start.
TEST(PlayEnds, AFileChangedBeforeThePlayStartsStopsIt) {
  std::string log = WorkFile("changed-before.log", Frames(5, 1));
  Process p(Command({"--play", log}, QzsimArgs(1, "1011")),
            Input::TerminalSplit, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  ChangeLineInPlace(log, 2);
  p.Send("4");
  ASSERT_TRUE(p.WaitFor("Play stopped (the file changed; stopped at line 1): 0 frames on channel "
                        "0, 0 refused, 0 skipped\n"));
  p.Send("x");
  ASSERT_TRUE(p.WaitFor(END_PROMPT));
  p.Send("r");
  // The reason first: the run's error text is cut after 80 characters.
  ASSERT_TRUE(p.WaitFor("ERROR: --play: changed since it was checked: "));
  ASSERT_TRUE(p.WaitFor("\nFreeLibrary\n" + END_PROMPT));
  p.Send("q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  EXPECT_EQ(p.Output().find("0x00000456"), std::string::npos) << p.Output();
}

// During the play (the file is read a piece of 16 KiB at a time, and the
// first piece plays for over a second): a line changed in place, or the file
// cut short, stops the play before anything read after the change is sent;
// the batch run ends with status 1.
TEST(PlayEnds, AFileChangedDuringThePlayStopsItAndTheBatchRunFails) {
  struct Case {
    const char *name;
    void (*change)(const std::string &path);
  };
  const Case cases[] = {
      {"in-place.log", [](const std::string &path) { ChangeLineInPlace(path, 1500); }},
      {"cut.log", [](const std::string &path) { std::filesystem::resize_file(path, 30000); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = WorkFile(c.name, Frames(2000, 2)); // 27 bytes a line
    Process p(Command({"--batch", "--play", log}, TWO), Input::Null, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("Play: "));
    c.change(log);
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 1) << Describe(s);
    const std::string &out = p.Output();
    EXPECT_TRUE(FindPattern(out, "\nPlay stopped (the file changed; stopped at line {n}): {n} "
                                 "frames on channel 0, 0 refused, 0 skipped; late by"))
        << out;
    EXPECT_EQ(out.find("0x00000456"), std::string::npos) << out;
    EXPECT_EQ(out.find("Play done"), std::string::npos) << out;
    EXPECT_EQ(out.find("time stamp"), std::string::npos) << out;
  }
}

// A batch run with its time lasts that time, also when the frames it was
// asked to send went out long before.
TEST(RunEnds, ABatchRunWithItsTimeLastsItWhateverTheWorkDone) {
  std::string log = WorkFile("one-frame.log", "(1.000000) can0 123#11\n");
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--batch=2", "--send", "0:123#11"},
        std::vector<std::string>{"--batch=2", "--play", log}}) {
    SCOPED_TRACE(options[1]);
    auto begin = std::chrono::steady_clock::now();
    Ran r = RunToEnd(Command(options, TWO), {NO_REGISTRY});
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
    EXPECT_GE(took, 2s);
    EXPECT_EQ(Count(r.out, "TX0 ID:S-Id       291=0x00000123 Len:1 11 "), 1u) << r.out;
  }
}

// The line at a play's or a counted send's end comes after the TX lines of
// its frames' confirmations.
TEST(RunEnds, EndLinesComeAfterTheirFramesConfirmations) {
  std::string log = WorkFile("both.log", "(1.000000) can0 101#01\n(1.001000) can1 102#02\n"
                                         "(1.002000) can0 103#03\n(1.003000) can1 104#04\n"
                                         "(1.004000) can0 105#05\n");
  Ran play = Batch({"--play", log});
  EXPECT_EQ(play.status.exitCode, 0) << Describe(play.status) << play.out;
  size_t done = play.out.find("Play done: 3 frames on channel 0, 2 on channel 1, 0 refused");
  ASSERT_NE(done, std::string::npos) << play.out;
  EXPECT_LT(play.out.rfind("TX0 ID:S-Id       261=0x00000105 Len:1 05"), done) << play.out;
  EXPECT_LT(play.out.rfind("TX1 ID:S-Id       260=0x00000104 Len:1 04"), done) << play.out;

  Ran send = Batch({"--send", "0:123#11@1msx3", "--send", "1:321#22@2msx2"});
  EXPECT_EQ(send.status.exitCode, 0) << Describe(send.status) << send.out;
  size_t three = send.out.find("Send 0:123#11@1msx3: 3 queued, 3 on the bus, 0 refused;");
  size_t two = send.out.find("Send 1:321#22@2msx2: 2 queued, 2 on the bus, 0 refused;");
  ASSERT_NE(three, std::string::npos) << send.out;
  ASSERT_NE(two, std::string::npos) << send.out;
  EXPECT_EQ(Count(send.out, "TX0 ID:S-Id       291=0x00000123"), 3u) << send.out;
  EXPECT_LT(send.out.rfind("TX0 ID:S-Id       291=0x00000123"), three) << send.out;
  EXPECT_LT(send.out.rfind("TX1 ID:S-Id       801=0x00000321"), two) << send.out;
}

// Without time stamps (and without a gap) every frame is due at once: the
// end line tells no lateness. With a gap the frames keep a pace, and how
// late they were against it is told.
TEST(PlayEnds, LatenessOnlyAgainstDeadlinesThePlayKept) {
  std::string log = WorkFile("late.log", Frames(50, 1000));
  Ran fast = Batch({"--play", log, "--play-no-time"});
  EXPECT_EQ(fast.status.exitCode, 0) << Describe(fast.status) << fast.out;
  EXPECT_NE(fast.out.find("Play done: 50 frames on channel 0, 0 refused, 0 skipped\n"),
            std::string::npos)
      << fast.out;
  Ran paced = Batch({"--play", log, "--play-no-time", "--play-gap", "1"});
  EXPECT_EQ(paced.status.exitCode, 0) << Describe(paced.status) << paced.out;
  EXPECT_TRUE(FindPattern(paced.out, "Play done: 50 frames on channel 0, 0 refused, 0 skipped; "
                                     "late by {n} ms at the last frame, {n} ms at most\n"))
      << paced.out;
}

// One frame is "1 frame" (and one line of a log "1 line"); a file name's
// control characters are shown as escapes, so each line stays one line.
TEST(RunEnds, OneFrameAndANameWithANewline) {
  std::string log = WorkFile("one\nframe.log", "(1.000000) can0 123#11\n");
  Ran r = Batch({"--play", log});
  EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status) << r.out;
  EXPECT_NE(r.out.find("\nPlay: " + Shown(log) + ": 1 frame in 0.000 s, can0 on channel 0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nPlay done: 1 frame on channel 0, 0 refused, 0 skipped; late by "),
            std::string::npos)
      << r.out;

  // One frame sent, received on channel 1: one line in the log.
  std::string logged = TEST_WORK_DIR "/one\nline.log";
  Ran one = Batch({"--send", "0:123#11", "--log=" + logged},
                  QzsimArgs(2, "0001"));
  EXPECT_EQ(one.status.exitCode, 0) << Describe(one.status) << one.out;
  std::string shownLog = logged;
  shownLog.replace(shownLog.find('\n'), 1, "\\n");
  EXPECT_NE(one.out.find("\nLog file: " + shownLog + ": 1 line, 0 lost\n"), std::string::npos)
      << one.out;

  std::string missing = TEST_WORK_DIR "/no\nsuch\x1b.log";
  Ran refused = Batch({"--play", missing});
  EXPECT_EQ(refused.status.exitCode, 2) << Describe(refused.status);
  EXPECT_EQ(refused.err, "zoruda2: option --play: " + Shown(missing) + ": no such file\n");
}

} // namespace
