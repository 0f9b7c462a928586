// How a run ends: interrupts wind it down in order, the event outlives the
// driver's use of it, a run shows what it received and nothing of it reaches
// the next run, and x is answered when the output cannot keep up. And what
// does not end it: a closed output, the second signal of one user action, a
// stop and a return to the foreground.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/proc_count.h"
#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

const std::string WIND_DOWN = "QzRdEndThread\nDriverClose\nFreeLibrary\n";
const std::string CLOSE_REQUEST = "03 00 04";
// A received standard frame on channel 0, identifier 0, data 01 02.
const std::string FRAME = "120319000002000000000102000000000000";
const std::string FRAME_LINE = "RX0 ID:S-Id         0=0x00000000 Len:2 01 02\n";

const std::vector<std::string> SCRIPTED_ARGS = {ZORUDA2_BINARY, "scripted", "0", "1", "255",
                                                "c3", "49", "fa", "1001"};

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Interrupt, EndsTheRunInOrderThenTheProcessAsTheSignalWould) {
  enum Where { CommandLoop, StartedMode, NeverAnsweredOpen };
  struct Case {
    Where where;
    int signal;
    bool typed; // Ctrl+C typed on the terminal rather than sent by kill
  };
  const Case cases[] = {
      {CommandLoop, SIGINT, true},       {CommandLoop, SIGTERM, false},
      {CommandLoop, SIGHUP, false},      {StartedMode, SIGINT, true},
      {NeverAnsweredOpen, SIGINT, true}, {NeverAnsweredOpen, SIGTERM, false},
  };
  for (const Case &c : cases) {
    const char *names[] = {"loop", "started mode", "open"};
    const std::string what = std::string(names[c.where]) + ", signal " + std::to_string(c.signal);
    ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, c.where == NeverAnsweredOpen ? "match 1b0002 none\n" : "");
    Process p(SCRIPTED_ARGS, Input::TerminalSplit, ScriptedEnv(f));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor(c.where == NeverAnsweredOpen ? "DriverOpen (..Firmware download..)" : PRESS_4))
        << what;
    if (c.where == StartedMode) {
      p.Send("4");
      ASSERT_TRUE(p.WaitFor("BusOn channel 0\n")) << what;
    }
    p.Pause(100ms); // in the loop's pass, or well into the wait for the answer
    if (c.typed)
      p.Send("\x03");
    else
      p.Signal(c.signal);
    Status s = p.Wait();
    EXPECT_EQ(s.signal, c.signal) << what << ": " << Describe(s);
    EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow())) << what;
    const std::string out = p.Output();
    if (c.where != NeverAnsweredOpen) {
      const std::string keys = c.where == StartedMode ? "BusOn channel 0\n" : "";
      EXPECT_TRUE(EndsWith(out, PRESS_4 + keys + WIND_DOWN)) << what << ":\n" << out;
    } else {
      EXPECT_TRUE(EndsWith(out, "DriverOpen (..Firmware download..) ok\nDriverClose\nFreeLibrary\n"))
          << what << ":\n" << out;
    }
    std::vector<std::string> writes = FileLines(f.record);
    ASSERT_FALSE(writes.empty()) << what;
    EXPECT_EQ(writes.back(), CLOSE_REQUEST) << what;
    const size_t expected[] = {6, 7, 2}; // start-up (and bus-on) writes, close
    EXPECT_EQ(writes.size(), expected[c.where]) << what;
  }
}

TEST(Interrupt, ASecondOneEndsTheProcessAtOnce) {
  // The close request takes 30 s to return: the first Ctrl+C's wind-down
  // waits in it, the second ends the process there.
  ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, "match 030004 delay 30000\n");
  Process p(SCRIPTED_ARGS, Input::TerminalSplit, ScriptedEnv(f), 40s);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  p.Pause(100ms);
  p.Send("\x03");
  // The output waits in its buffer: the record tells when the close request
  // has been written.
  auto lastWrite = [&f] {
    std::vector<std::string> writes = FileLines(f.record);
    return writes.empty() ? std::string() : writes.back();
  };
  for (int i = 0; i < 250 && lastWrite() != CLOSE_REQUEST; ++i)
    p.Pause(20ms);
  ASSERT_EQ(lastWrite(), CLOSE_REQUEST);
  // A person's second keystroke: a repeat within a few milliseconds of the
  // wind-down's start counts as the same request.
  p.Pause(100ms);
  const auto second = std::chrono::steady_clock::now();
  p.Send("\x03");
  Status s = p.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - second, 5s) << "the second Ctrl+C waited for the close";
  EXPECT_EQ(s.signal, SIGINT) << Describe(s);
  EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow()));
  EXPECT_EQ(p.Output().find("FreeLibrary"), std::string::npos) << p.Output();
}

TEST(ReceiveEvent, StaysOpenWhileTheDriverMaySignalIt) {
  // The driver signals every millisecond until the close request, and once
  // more as it is written: through a normal end, a failed start-up (the
  // set-up write refused) and a second run.
  for (const std::string &refusal : {std::string(), std::string("write 5 status 2\n")}) {
    ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, "signal every 1\n" + refusal);
    Process p(SCRIPTED_ARGS, Input::Pipe, ScriptedEnv(f));
    ASSERT_TRUE(p.Start());
    for (int run = 0; run < 2; ++run) {
      if (refusal.empty()) {
        ASSERT_TRUE(p.SendWhen(PRESS_4, "x")) << run;
      }
      ASSERT_TRUE(p.SendWhen(END_PROMPT, run == 0 ? "r" : "q")) << run;
    }
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 'q') << Describe(s);
    EXPECT_EQ(Count(p.Output(), "DriverClose\n"), 2u) << p.Output();
    EXPECT_EQ(p.Errors().find("scripted: signal"), std::string::npos) << refusal << p.Errors();
  }
}

TEST(RunEnd, FramesOfARunAreShownInItAndNeverInTheNext) {
  // Bus-on of channel 1 brings a burst; x follows at once, so the burst
  // arrives during the loop's last pause.
  ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, "match 04030801 answer " + FRAME + "*2000\n");
  Process p(SCRIPTED_ARGS, Input::Pipe, ScriptedEnv(f));
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.SendWhen(PRESS_4, "5x"));
  ASSERT_TRUE(p.SendWhen(END_PROMPT, "r"));
  ASSERT_TRUE(p.SendWhen(PRESS_4, "x"));
  ASSERT_TRUE(p.SendWhen(END_PROMPT, "q"));
  p.Wait();
  const std::string out = p.Output();
  size_t firstEnd = out.find("QzRdEndThread\n");
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_GT(Count(out.substr(0, firstEnd), FRAME_LINE), 0u) << "the burst is shown in its run";
  EXPECT_EQ(Count(out.substr(firstEnd), "RX"), 0u) << out.substr(firstEnd);
}

// --- a reader of the output slower than the bus --------------------------

int Threads(pid_t pid) { return SampleProcess(pid).threads; }

// The program with its output on a pipe that the test reads at its own pace.
struct SlowlyRead {
  pid_t pid = -1;
  int keys = -1;
  int out = -1;
  std::string text;

  bool Start(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    int in[2], o[2];
    if (pipe(in) != 0 || pipe(o) != 0)
      return false;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(o[1], STDOUT_FILENO);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      for (int fd : {in[0], in[1], o[0], o[1], null})
        close(fd);
      for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
      std::vector<char *> args;
      for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(o[1]);
    keys = in[1];
    out = o[0];
    return pid > 0;
  }
  // Reads at most limit bytes that are there now; false at the end.
  bool ReadSome(size_t limit, int waitMs) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
      return true;
    std::string chunk(limit, '\0');
    ssize_t got = read(out, chunk.data(), limit);
    if (got <= 0)
      return false;
    text.append(chunk, 0, static_cast<size_t>(got));
    return true;
  }
  bool ReadUntil(const std::string &what, std::chrono::seconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         text.find(what) == std::string::npos;)
      if (std::chrono::steady_clock::now() > end || !ReadSome(65536, 100))
        return false;
    return true;
  }
  ~SlowlyRead() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {keys, out})
      if (fd >= 0)
        close(fd);
  }
};

TEST(Overload, XEndsTheLoopWithinASecondWhenTheOutputCannotKeepUp) {
  // Bus-on of channel 1 brings far more frames than the reader below takes
  // in a minute: the queue stays full and the console writes as fast as the
  // output takes it.
  ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, "match 04030801 answer " + FRAME + "*200000\n");
  SlowlyRead p;
  ASSERT_TRUE(p.Start(SCRIPTED_ARGS, ScriptedEnv(f)));
  ASSERT_TRUE(p.ReadUntil(PRESS_4, 20s)) << p.text;
  ASSERT_EQ(write(p.keys, "5", 1), 1);
  // 4 KiB every 50 ms, as a slow link would take it.
  auto slowRead = [&p](std::chrono::milliseconds duration) {
    for (auto end = std::chrono::steady_clock::now() + duration;
         std::chrono::steady_clock::now() < end;) {
      p.ReadSome(4096, 0);
      std::this_thread::sleep_for(50ms);
    }
  };
  slowRead(1500ms);
  ASSERT_GT(Count(p.text, FRAME_LINE), 0u);
  const int threads = Threads(p.pid); // the reader thread among them

  ASSERT_EQ(write(p.keys, "x", 1), 1);
  auto sent = std::chrono::steady_clock::now();
  double stopped = -1;
  for (auto end = sent + 5s; std::chrono::steady_clock::now() < end;) {
    slowRead(10ms);
    if (Threads(p.pid) < threads) {
      stopped = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      break;
    }
  }
  ASSERT_GE(stopped, 0) << "the reader thread still runs 5 s after x";
  EXPECT_LT(stopped, 1.0);

  // The rest of the output at full speed: what the run received, then its end.
  ASSERT_TRUE(p.ReadUntil(END_PROMPT, 30s)) << p.text.substr(p.text.size() - 200);
  ASSERT_EQ(write(p.keys, "q", 1), 1);
  int status = 0;
  waitpid(p.pid, &status, 0);
  p.pid = -1;
  // Objects the full queue dropped after the last one it held are told
  // after that one's line.
  const std::string dropped = "\napplication buffer overflow !!!\n";
  EXPECT_TRUE(EndsWith(p.text, FRAME_LINE + WIND_DOWN + END_PROMPT) ||
              EndsWith(p.text, FRAME_LINE + dropped + WIND_DOWN + END_PROMPT))
      << p.text.substr(p.text.size() - 200);
  std::vector<std::string> writes = FileLines(f.record);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), CLOSE_REQUEST);
}

// --- what must not end a run, or not cut its wind-down short -------------

// Waits, collecting output, until the driver has recorded the request as its
// last write.
bool WaitForWrite(Process &p, const ScriptedRun &f, const std::string &request) {
  for (int i = 0; i < 250; ++i) {
    std::vector<std::string> writes = FileLines(f.record);
    if (!writes.empty() && writes.back() == request)
      return true;
    p.Pause(20ms);
  }
  return false;
}

TEST(ClosedOutput, TheRunGoesOnAndEndsInOrder) {
  // `zoruda2 ... | head -1`: the reader of the output goes away.
  ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, "");
  Process p(SCRIPTED_ARGS, Input::TerminalSplit, ScriptedEnv(f));
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor(PRESS_4));
  p.CloseOutput();
  p.Send("4"); // printed, and the print fails
  EXPECT_TRUE(WaitForWrite(p, f, "04 03 08 00"));
  p.Pause(200ms);
  p.Send("x");
  EXPECT_TRUE(WaitForWrite(p, f, CLOSE_REQUEST)) << "the run ends in order";
  p.Pause(200ms);
  p.Send("q");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s);
  EXPECT_EQ(p.Errors(), "zoruda2: writing to standard output failed: the output pipe was "
                        "closed; output is lost, the program goes on\n");
  EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow()));
}

// Closing a terminal sends two hang-ups, and a parent that relays signals
// sends a second copy: one action, one request. A second Ctrl+C (or Ctrl+\,
// or SIGTERM) once the wind-down is under way still ends the process at once.
TEST(Interrupt, OneUserActionCountsOnce) {
  enum Second { AfterTheCloseRequest, WhileTheBusOnBlocks };
  struct Case {
    const char *what;
    void (*first)(Process &);
    void (*second)(Process &);
    Second when;
    bool inOrder; // else at once
    int signal;   // the process ends by
  };
  const auto hangUpSignal = [](Process &p) { p.Signal(SIGHUP); };
  const auto terminalClosed = [](Process &p) { p.HangUp(); };
  const auto ctrlC = [](Process &p) { p.Send("\x03"); };
  const auto ctrlBackslash = [](Process &p) { p.Send("\x1c"); };
  const auto term = [](Process &p) { p.Signal(SIGTERM); };
  const auto none = [](Process &) {};
  const Case cases[] = {
      {"the shell's hang-up, then the terminal's", hangUpSignal, terminalClosed,
       AfterTheCloseRequest, true, SIGHUP},
      {"a hang-up twice", hangUpSignal, hangUpSignal, AfterTheCloseRequest, true, SIGHUP},
      {"a hang-up during Ctrl+C's wind-down", ctrlC, hangUpSignal, AfterTheCloseRequest, true,
       SIGINT},
      {"SIGTERM relayed before the wind-down began", term, term, WhileTheBusOnBlocks, true,
       SIGTERM},
      {"Ctrl+\\ once", ctrlBackslash, none, AfterTheCloseRequest, true, SIGQUIT},
      {"Ctrl+C during a hang-up's wind-down", hangUpSignal, ctrlC, AfterTheCloseRequest, false,
       SIGINT},
      {"Ctrl+\\ during Ctrl+C's wind-down", ctrlC, ctrlBackslash, AfterTheCloseRequest, false,
       SIGQUIT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Bus-on and the close request each take a second to return.
    ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, "match 04030800 delay 1000\nmatch 030004 delay 1000\n");
    Process p(SCRIPTED_ARGS, Input::TerminalSplit, ScriptedEnv(f));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor(PRESS_4));
    if (c.when == WhileTheBusOnBlocks) {
      p.Send("4");
      ASSERT_TRUE(WaitForWrite(p, f, "04 03 08 00"));
      c.first(p);
      p.Pause(50ms);
      c.second(p);
    } else {
      p.Pause(100ms);
      c.first(p);
      ASSERT_TRUE(WaitForWrite(p, f, CLOSE_REQUEST));
      c.second(p);
    }
    const auto second = std::chrono::steady_clock::now();
    Status s = p.Wait();
    EXPECT_EQ(s.signal, c.signal) << Describe(s);
    const std::string out = p.Output();
    if (c.inOrder) {
      EXPECT_TRUE(EndsWith(out, WIND_DOWN)) << out;
      EXPECT_EQ(FileLines(f.record).back(), CLOSE_REQUEST);
    } else {
      EXPECT_LT(std::chrono::steady_clock::now() - second, 700ms) << "waited for the close";
      EXPECT_EQ(out.find("FreeLibrary"), std::string::npos) << out;
    }
  }
}

// Ctrl+Z, bg, fg under an interactive bash: bash continues the stopped job
// for bg, and for fg of a running job only gives it the terminal, with the
// terminal in its own line mode. The keys work again as soon as the program
// is in the foreground.
TEST(KeysAfterStop, BackInTheForegroundKeysWorkAgain) {
  ScriptedRun f = PrepareScriptedRun(TEST_WORK_DIR, "");
  std::vector<std::string> env = ScriptedEnv(f);
  env.push_back("PS1=shell> ");
  env.push_back("HISTFILE=/dev/null");
  // bash prompts and reports jobs on standard error: the terminal too here.
  Process p({"/bin/sh", "-c", "exec /bin/bash --norc --noprofile --noediting -i 2>&1"},
            Input::Terminal, env, 30s);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("shell> "));
  std::string command = "'" ZORUDA2_BINARY "'";
  for (size_t i = 1; i < SCRIPTED_ARGS.size(); ++i)
    command += " " + SCRIPTED_ARGS[i];
  p.Send(command + "\r");
  ASSERT_TRUE(p.WaitFor("press '4' to start..."));
  p.Send("\x1a");
  ASSERT_TRUE(p.WaitFor("Stopped"));
  ASSERT_TRUE(p.WaitFor("shell> "));
  p.Send("bg\r");
  ASSERT_TRUE(p.WaitFor("shell> "));
  p.Pause(200ms); // the program runs on in the background
  p.Send("fg\r");
  ASSERT_TRUE(p.WaitFor("fg\r\n"));
  const auto keyMode = [&p] { return (p.TerminalNow().c_lflag & (ICANON | ECHO)) == 0; };
  for (int i = 0; i < 100 && !keyMode(); ++i)
    p.Pause(20ms);
  EXPECT_TRUE(keyMode()) << "the terminal is left in line mode";
  p.Send("i");
  EXPECT_TRUE(p.WaitFor("DeviceInfo\r\n")) << "i without Enter";
  p.Send("x");
  ASSERT_TRUE(p.WaitFor("ZoRuda2-End"));
  p.Send("q");
  ASSERT_TRUE(p.WaitFor("shell> "));
  p.Send("exit 0\r");
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(FileLines(f.record).back(), CLOSE_REQUEST);
}

} // namespace
