// The harness itself: what the key and end-to-end tests rely on.
#include "tests/support/proc_count.h"
#include "tests/support/process.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace zoruda2_test {
namespace {

using namespace std::chrono_literals;

// Exercises the Process harness end to end against /bin/sh, /bin/cat and /bin/sleep, and checks
// the text normalisers and the pattern matcher that other tests use. Each test builds a Process
// and calls Start before any send or wait. It reads Output, Errors or the Status only after Wait,
// so the buffers hold all the child wrote. Failures the harness reports itself are caught with
// EXPECT_NONFATAL_FAILURE, matched on part of their message. Shell wraps a script as sh -c, so one
// command line can write to both streams and end with a chosen code or signal.
std::vector<std::string> Shell(const std::string &script) { return {"/bin/sh", "-c", script}; }

TEST(Process, SeparatesOutputErrorsAndExitStatus) {
  Process p(Shell("printf 'out\\n'; printf 'err\\n' >&2; exit 3"), Input::Null);
  ASSERT_TRUE(p.Start());
  Status s = p.Wait();
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.exitCode, 3);
  EXPECT_EQ(s.signal, 0);
  EXPECT_EQ(p.Output(), "out\n");
  EXPECT_EQ(p.Errors(), "err\n");
}

TEST(Process, ReportsTheEndingSignal) {
  // kill -TERM $$ signals the shell itself, so it ends by the signal rather than exiting, and
  // exitCode stays -1.
  Process p(Shell("kill -TERM $$"), Input::Null);
  ASSERT_TRUE(p.Start());
  Status s = p.Wait();
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.signal, SIGTERM);
  EXPECT_EQ(s.exitCode, -1);
}

TEST(Process, AddsAndReplacesEnvironmentVariables) {
  // The parent's own value is set first, so the child printing two shows that env replaces an
  // inherited variable and does not only add new ones.
  setenv("ZT_REPLACED", "old", 1);
  Process p(Shell("printf '%s %s' \"$ZT_ADDED\" \"$ZT_REPLACED\""), Input::Null,
            {"ZT_ADDED=one", "ZT_REPLACED=two"});
  ASSERT_TRUE(p.Start());
  p.Wait();
  EXPECT_EQ(p.Output(), "one two");
}

TEST(Process, PipeInputEndsWithCloseInput) {
  Process p({"/bin/cat"}, Input::Pipe);
  ASSERT_TRUE(p.Start());
  p.Send("abc");
  // Waiting for the echo before closing shows that the pipe passes data through while the input is
  // still open.
  EXPECT_TRUE(p.WaitFor("abc"));
  // The length 2 is needed because the literal starts with a NUL; the NUL and a byte above 127
  // check that bytes pass unchanged.
  p.Send(std::string("\0\xff", 2));
  p.CloseInput();
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(p.Output(), std::string("abc\0\xff", 5));
}

TEST(Process, NullInputReadsEndAtOnce) {
  Process p({"/bin/cat"}, Input::Null);
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(p.Output(), "");
}

TEST(Process, TerminalShowsEchoAndTranslatedLineEnds) {
  Process p({"/bin/cat"}, Input::Terminal);
  ASSERT_TRUE(p.Start());
  p.Send("hi\n");
  EXPECT_TRUE(p.WaitFor("hi\r\nhi\r\n"));  // the terminal's echo, then cat's copy
  p.Send("\x04");                           // end of input on a terminal
  EXPECT_EQ(p.Wait().exitCode, 0);
}

TEST(Process, SplitModeKeepsStdoutExactAndSettingsAfterTheEnd) {
  // stty turns echo and canonical mode off before printing ready, so nothing of the typed x\n
  // appears in TerminalOutput.
  Process p(Shell("stty -echo -icanon min 1; echo ready; read line; echo \"got $line\""),
            Input::TerminalSplit);
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(p.SendWhen("ready\n", "x\n"));
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(p.Output(), "ready\ngot x\n");
  EXPECT_EQ(p.TerminalOutput(), "");  // echo was off
  // TerminalBefore keeps the settings from before the run, while TerminalNow, read after Wait,
  // still shows the child's stty in force.
  EXPECT_NE(p.TerminalBefore().c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(p.TerminalNow().c_lflag & (ECHO | ICANON), 0u);
}

TEST(Process, CtrlCOnTheTerminalInterruptsTheChild) {
  // exec replaces the shell by sleep, so the process whose end Wait reports is the one that gets
  // the SIGINT.
  Process p(Shell("echo ready; exec sleep 10"), Input::TerminalSplit);
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(p.SendWhen("ready", "\x03"));
  Status s = p.Wait();
  EXPECT_EQ(s.signal, SIGINT) << Describe(s);
}

TEST(Process, WaitForFindsEachAppearanceInTurn) {
  // The pause makes the second tick arrive later; the second WaitFor finds it only because
  // searching resumes after the first match.
  Process p(Shell("echo tick; sleep 0.2; echo tick; echo end"), Input::Null);
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(p.WaitFor("tick"));
  EXPECT_TRUE(p.WaitFor("tick"));
  EXPECT_TRUE(p.WaitFor("end"));
  EXPECT_EQ(p.Output(), "tick\ntick\nend\n");
}

TEST(Process, FailedWaitFailsTheTestAndKillsTheChild) {
  Process p({"/bin/sleep", "10"}, Input::Null);
  ASSERT_TRUE(p.Start());
  // A 100 ms wait on a 10 s sleep runs out. The harness then kills the child: Running is false,
  // Wait reports ended false, and the next WaitFor returns false without waiting.
  EXPECT_NONFATAL_FAILURE(p.WaitFor("never", 100ms), "not seen within 100 ms");
  EXPECT_FALSE(p.Running());
  EXPECT_FALSE(p.Wait().ended);
  EXPECT_FALSE(p.WaitFor("anything"));  // later waits do nothing
}

TEST(Process, WaitForAnEndedChildFailsAtOnce) {
  // The shell exits almost at once, so the wait fails on the child's end long before its 5000 ms
  // limit, and the message names the exit status.
  Process p(Shell("echo bye"), Input::Null);
  ASSERT_TRUE(p.Start());
  EXPECT_NONFATAL_FAILURE(p.WaitFor("never", 5000ms), "ended (exit 0) without printing it");
}

TEST(Process, OverallTimeOutKillsTheChild) {
  // The fourth argument sets the overall limit to 200 ms, shorter than the sleep; Wait then
  // reports the harness's SIGKILL with ended false.
  Process p({"/bin/sleep", "10"}, Input::Null, {}, 200ms);
  ASSERT_TRUE(p.Start());
  Status s;
  EXPECT_NONFATAL_FAILURE(s = p.Wait(), "did not end within 200 ms");
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.signal, SIGKILL);
}

TEST(Process, UnknownProgramFailsToStart) {
  Process p({"/nonexistent/program"}, Input::Null);
  bool started = true;
  // Start runs inside the macro so that its reported failure is caught; started begins true, so a
  // false can only come from Start.
  EXPECT_NONFATAL_FAILURE(started = p.Start(), "cannot start");
  EXPECT_FALSE(started);
}

// What a ChildMain sees and does: its arguments and environment, its output
// and its result as the exit status.
int EchoArgumentsAndEnvironment(int argc, const char *const *argv) {
  // argv[0] is the name given in the Process argv, not an executed path; argc counts the two
  // strings.
  printf("%d %s %s %s\n", argc, argv[0], argv[1], getenv("ZT_CHILD"));
  return 7;
}

TEST(Process, RunsOwnCodeInTheChild) {
  // Text left in the parent's stdout buffer at the fork must not reach the child's output; the
  // expected Output checks this.
  printf("buffered in the parent"); // not flushed yet
  Process p({"child", "arg"}, Input::Null, {"ZT_CHILD=set"});
  p.RunInChild(EchoArgumentsAndEnvironment);
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 7);
  EXPECT_EQ(p.Output(), "2 child arg set\n") << "nothing of the parent's buffer";
  // Ends the parent's own pending line.
  printf("\n");
}

TEST(Process, OutputToAFile) {
  // TempDir ends with a path separator, so the file name is appended directly.
  const std::string path = ::testing::TempDir() + "process_test_output.txt";
  Process p(Shell("echo to the file; echo to stderr >&2"), Input::Null);
  p.OutputToFile(path);
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 0);
  // Standard output went to the file, so Output stays empty, while standard error is still
  // captured.
  EXPECT_EQ(p.Output(), "");
  EXPECT_EQ(p.Errors(), "to stderr\n");
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "to the file\n");
  std::remove(path.c_str());
}

TEST(Process, AwaitRunningOutOfTimeIsNoFailure) {
  Process p(Shell("sleep 0.3; echo late"), Input::Null);
  ASSERT_TRUE(p.Start());
  // 10 ms is too short for the 0.3 s sleep. Await returns false without failing or killing the
  // child, and the second call, with a longer limit, then sees the text.
  EXPECT_FALSE(p.Await("late", 10ms));
  EXPECT_TRUE(p.Running());
  EXPECT_TRUE(p.Await("late", 5000ms));
  EXPECT_EQ(p.Wait().exitCode, 0);
}

TEST(ProcessSample, CpuSecondsGrowWhileAChildWorks) {
  // A busy loop under a 30 s overall limit. The loop below samples at most 200 times after 50 ms
  // pauses, about 10 s in all, and stops once 0.05 CPU seconds are seen.
  Process p(Shell("while :; do :; done"), Input::Null, {}, 30000ms);
  ASSERT_TRUE(p.Start());
  double used = 0;
  for (int i = 0; i < 200 && used < 0.05; ++i) {
    p.Pause(50ms);
    used = CpuSeconds(p.Pid());
  }
  EXPECT_GE(used, 0.05);
  p.Signal(SIGKILL);
  p.Wait();
  // Wait has reaped the child, so its pid no longer names a live process.
  EXPECT_EQ(CpuSeconds(p.Pid()), 0) << "an ended process has no figures";
}

}  // namespace
}  // namespace zoruda2_test

TEST(ProgramText, NormalisesBuildDateAndTimeStamps) {
  using zoruda2_test::WithoutBuildDate;
  using zoruda2_test::WithoutTimeStamps;
  // After the banner, a date made of a three-letter month, a two-place day, a four-digit year and
  // a newline becomes DATE\n; the text around it is kept.
  EXPECT_EQ(WithoutBuildDate("\n+++++ ZoRuda2 +++++ Dec 12 2026\n- DLL"),
            "\n+++++ ZoRuda2 +++++ DATE\n- DLL");
  EXPECT_EQ(WithoutBuildDate("+++++ ZoRuda2 +++++ Dec  2 2026\n"), "+++++ ZoRuda2 +++++ DATE\n");
  // Not a date: left as it is.
  EXPECT_EQ(WithoutBuildDate("+++++ ZoRuda2 +++++ Dec 42 2026\n"),
            "+++++ ZoRuda2 +++++ Dec 42 2026\n");
  // Text that ends right after the month is too short for a date and is kept.
  EXPECT_EQ(WithoutBuildDate("+++++ ZoRuda2 +++++ Dec"), "+++++ ZoRuda2 +++++ Dec");
  // The blanks after Time: and the digits that follow become T.
  EXPECT_EQ(WithoutTimeStamps("RX0 Len:0 Time:      2312\nTX1 Len:1 00 Time:5\n"),
            "RX0 Len:0 Time:T\nTX1 Len:1 00 Time:T\n");
  // A Time: label followed by a letter, or by the end of the text, has no digits and is kept.
  EXPECT_EQ(WithoutTimeStamps(" Time: x Time:"), " Time: x Time:");
}

TEST(TextPattern, NumbersAndLineWildcards) {
  struct Case {
    const char *text, *pattern;
    bool found;
    std::vector<std::string> numbers;
  } cases[] = {
      {"period min 9.998 ms, max 10.002 ms", "min {n} ms, max {n} ms", true, {"9.998", "10.002"}},
      {"x 12 sent", "x {n} sent", true, {"12"}},
      {"x 12. sent", "x {n}. sent", true, {"12"}},    // a point without digits is not the number's
      {"x  sent", "x {n} sent", false, {}},           // a number has a digit
      {"a 1 b\nDriverClose\n", "a {line}\nDriverClose\n", true, {}},
      {"a 1\nb\nDriverClose\n", "a {line}DriverClose", false, {}}, // stays within a line
      {"Send 0:321#AA: 3 sent", "0:321#AA: {n} sent", true, {"3"}},
      {"late by 1.5 ms, late by 2.25 ms at most", "late by {n} ms at most", true, {"2.25"}},
      {"(x)", "(x)", true, {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> numbers;
    // numbers receives the text matched by each {n}, in order; it is compared only when the
    // pattern is found.
    EXPECT_EQ(zoruda2_test::FindPattern(c.text, c.pattern, &numbers), c.found)
        << c.text << " / " << c.pattern;
    if (c.found) {
      EXPECT_EQ(numbers, c.numbers) << c.text << " / " << c.pattern;
    }
  }
}
