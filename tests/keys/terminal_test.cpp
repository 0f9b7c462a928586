// The terminal service through the key probe on a pseudo-terminal that is
// the probe's controlling terminal: whether standard output is a terminal,
// its size and resizes, and the full screen entered and always left: at the
// end, at Ctrl+C (once armed, twice), SIGTERM, SIGHUP, Ctrl+\, a crash, and
// around Ctrl+Z and the job's continuation.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using zoruda2_test::Describe;
using zoruda2_test::Input;
using zoruda2_test::Printable;
using zoruda2_test::Process;
using zoruda2_test::SameTerminal;
using zoruda2_test::Status;

const std::string ENTER = "\x1b[?1049h\x1b[?25l";
const std::string LEAVE = "\x1b[0m\x1b[?25h\x1b[?1049l";

std::vector<std::string> Probe(std::vector<std::string> commands) {
  commands.insert(commands.begin(), KEY_PROBE);
  return commands;
}

// The full screen's switches in the output, in order: E entered, L left.
std::string Switches(const std::string &output) {
  std::string switches;
  for (size_t at = 0; at < output.size();) {
    size_t enter = output.find(ENTER, at), leave = output.find(LEAVE, at);
    if (enter == std::string::npos && leave == std::string::npos)
      break;
    bool entered = enter < leave;
    switches += entered ? 'E' : 'L';
    at = (entered ? enter + ENTER.size() : leave + LEAVE.size());
  }
  return switches;
}

TEST(Terminal, OutputNotATerminalIsNoScreen) {
  for (Input input : {Input::Pipe, Input::TerminalSplit}) {
    Process p(Probe({"screen", "enter", "size", "leave"}), input);
    ASSERT_TRUE(p.Start());
    EXPECT_EQ(p.Wait().exitCode, 0);
    EXPECT_EQ(p.Output(), "ready\nscreen no\nnot entered\nsize none\nleft\n");
    EXPECT_EQ(Switches(p.TerminalOutput()), "");
  }
}

TEST(Terminal, SizeAndResizes) {
  Process p(Probe({"screen", "size", "enter", "watch"}), Input::Terminal);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("screen yes\r\nsize 80 24\r\n"));
  // Entering asks for a whole drawing at once.
  ASSERT_TRUE(p.WaitFor(ENTER + "entered\r\nchanged 80 24\r\n"));
  p.ResizeTerminal(100, 30);
  ASSERT_TRUE(p.WaitFor("changed 100 30\r\n"));
  p.ResizeTerminal(40, 10);
  ASSERT_TRUE(p.WaitFor("changed 40 10\r\n"));
  p.Pause(std::chrono::milliseconds(50));
  p.Send("\x03");
  EXPECT_EQ(p.Wait().signal, SIGINT);
  EXPECT_EQ(Switches(p.Output()), "EL");
  size_t changes = 0;
  for (size_t at = 0; (at = p.Output().find("changed", at)) != std::string::npos; ++at)
    ++changes;
  EXPECT_EQ(changes, 3u) << "one change, one line";
}

struct EndCase {
  const char *name;
  std::vector<std::string> commands;
  void (*act)(Process &);
  int exitCode; // -1 when ended by a signal
  int signal;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr int SEGV_EXIT = 1, SEGV_SIGNAL = 0; // the sanitizer reports and exits
#else
constexpr int SEGV_EXIT = -1, SEGV_SIGNAL = SIGSEGV;
#endif

const EndCase kEndCases[] = {
    {"the end of the program", {"enter"}, [](Process &) {}, 0, 0},
    {"left, then the end", {"enter", "leave"}, [](Process &) {}, 0, 0},
    {"Ctrl+C", {"enter", "watch"}, [](Process &p) { p.Send("\x03"); }, -1, SIGINT},
    {"SIGTERM", {"enter", "watch"}, [](Process &p) { p.Signal(SIGTERM); }, -1, SIGTERM},
    {"SIGHUP", {"enter", "watch"}, [](Process &p) { p.Signal(SIGHUP); }, -1, SIGHUP},
    {"Ctrl+\\", {"enter", "watch"}, [](Process &p) { p.Send("\x1c"); }, -1, SIGQUIT},
    {"a second Ctrl+C once armed",
     {"arm", "enter", "watch"},
     [](Process &p) {
       p.Send("\x03");
       ASSERT_TRUE(p.WaitFor("requested\r\n"));
       EXPECT_EQ(Switches(p.Output()), "E") << "the first one only asks";
       p.Pause(std::chrono::milliseconds(50));
       p.Send("\x03");
     },
     -1, SIGINT},
    {"abort", {"enter", "abort"}, [](Process &) {}, -1, SIGABRT},
    {"a fault", {"enter", "segv"}, [](Process &) {}, SEGV_EXIT, SEGV_SIGNAL},
};

TEST(Terminal, EveryWayOutLeavesTheScreen) {
  for (const EndCase &c : kEndCases) {
    SCOPED_TRACE(c.name);
    Process p(Probe(c.commands), Input::Terminal);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("entered\r\n"));
    if (c.commands.back() == "watch") {
      ASSERT_TRUE(p.WaitFor("changed 80 24\r\n"));
    }
    c.act(p);
    Status s = p.Wait();
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.exitCode, c.exitCode) << Describe(s);
    EXPECT_EQ(s.signal, c.signal) << Describe(s);
    EXPECT_EQ(Switches(p.Output()), "EL") << Printable(p.Output());
    EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow())) << "key mode restored";
  }
}

// Ctrl+Z: the shell gets its own screen back while the job is stopped; the
// job goes on with the full screen entered again and asks for a drawing.
TEST(Terminal, CtrlZLeavesTheScreenAndTheContinuationEntersItAgain) {
  Process p(Probe({"job", "enter", "watch"}), Input::Terminal);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("changed 80 24\r\n"));
  p.Send("\x1a");
  ASSERT_TRUE(p.WaitFor("stopped\r\n"));
  EXPECT_EQ(Switches(p.Output()), "EL");
  EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow()));
  p.Signal(SIGUSR1); // the probe's shell continues the job
  ASSERT_TRUE(p.WaitFor("changed 80 24\r\n"));
  EXPECT_EQ(Switches(p.Output()), "ELE");
  p.Send("\x03");
  EXPECT_EQ(p.Wait().signal, SIGINT);
  EXPECT_EQ(Switches(p.Output()), "ELEL");
  EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow()));
}

} // namespace
