// Runs a program as a child process for end-to-end tests: feeds its standard
// input (a pseudo-terminal, a pipe or /dev/null), collects its standard output
// and standard error, and reports how it ended.
//
//   Process p({binary, "arg"}, Input::TerminalSplit);
//   ASSERT_TRUE(p.Start());
//   p.SendWhen("press '4'", "4");      // when the text has appeared on stdout
//   p.SendAfter(100ms, "x");           // after a pause
//   Status s = p.Wait();
//   EXPECT_EQ(s.exitCode, 120);
//   EXPECT_EQ(p.Output(), expected);
//
// Every wait is bounded. A wait that runs out (for a text, or for the end of
// the child after the overall time-out) reports a failure that shows what
// was captured, kills the child, and makes later sends and waits
// no-ops, so a test never hangs.
//
// The child runs in a session of its own; on a pseudo-terminal that terminal
// is its controlling terminal, so Ctrl+C ("\x03") sent to it raises SIGINT in
// the child. The child starts with default signal handling, nothing blocked,
// and no core dumps.
//
// Shared by the tests and the benchmarks: each reports the harness's
// failures in its own way (ReportFailure).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace zoruda2_test {

using Milliseconds = std::chrono::milliseconds;

enum class Input {
  // stdin and stdout on one pseudo-terminal: Output() is what the terminal
  // shows (echo included, line ends as "\r\n" while the terminal's output
  // processing is on).
  Terminal,
  // stdin on a pseudo-terminal, stdout a separate pipe: Output() holds the
  // program's bytes exactly; whatever the terminal itself shows (echo) goes
  // to TerminalOutput().
  TerminalSplit,
  // stdin a pipe written by Send(); CloseInput() gives the end of input.
  Pipe,
  // stdin is /dev/null.
  Null,
};

struct Status {
  bool ended = false;  // the child ended by itself (not killed on a time-out)
  int exitCode = -1;   // the exit status when it exited, else -1
  int signal = 0;      // the signal that ended it, else 0
};

// What a child can run instead of executing argv[0]: code of the calling
// program, called in the forked process with the arguments; its result is the
// child's exit status. Only for a parent that runs a single thread.
using ChildMain = int (*)(int argc, const char *const *argv);

// Reports a failure of the harness (a program that cannot start, a wait that
// runs out). Each kind of user links its own: a GoogleTest failure of the
// running test (gtest_failure.cpp, in zoruda2_test_support), a line on
// standard error that ends a benchmark (stderr_failure.cpp, in
// zoruda2_bench_support).
void ReportFailure(const std::string &what);

// "exit 3", "signal 2 (Interrupt)", "killed after time-out" or "running".
std::string Describe(const Status &status);

// The text with control and non-ASCII bytes written as \n, \r, \x1b...,
// for failure messages.
std::string Printable(std::string_view bytes);

// The terminal settings a program must leave as it found them.
bool SameTerminal(const termios &a, const termios &b);

class Process {
public:
  // argv[0] is the program's path. env holds "NAME=value" entries added to
  // (or replacing in) the test's own environment, and "NAME" entries taken
  // out of it. overall bounds the whole run from Start() to the child's end.
  Process(std::vector<std::string> argv, Input input, std::vector<std::string> env = {},
          Milliseconds overall = Milliseconds(20000));
  ~Process();  // kills and reaps a child that is still running
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // Before Start: the child calls main instead of executing argv[0].
  void RunInChild(ChildMain main) { childMain_ = main; }
  // Before Start: standard output goes to this file, made or emptied, instead
  // of Output() (not with Input::Terminal).
  void OutputToFile(std::string path) { outputFile_ = std::move(path); }

  // Starts the child. False (with a failure reported) when the program could
  // not be started.
  bool Start();

  // Writes the bytes to the child's standard input now (Terminal, TerminalSplit
  // and Pipe). On a terminal they arrive as if typed.
  void Send(std::string_view bytes);
  // Collects output for the given time, then sends.
  void SendAfter(Milliseconds delay, std::string_view bytes);
  // Waits until standard output contains the text (see WaitFor), then sends.
  bool SendWhen(std::string_view text, std::string_view bytes,
                Milliseconds timeout = Milliseconds(5000));
  // Waits until the text appears in standard output after the end of the text
  // found by the previous successful WaitFor/SendWhen (so waiting twice for
  // the same prompt waits for its second appearance).
  bool WaitFor(std::string_view text, Milliseconds timeout = Milliseconds(5000));
  // As WaitFor, but running out of time is no failure: false, and the child
  // goes on.
  bool Await(std::string_view text, Milliseconds timeout);
  // Collects output for the given time.
  void Pause(Milliseconds duration);

  // Pipe: closes the pipe, so the child reads the end of input.
  void CloseInput();
  // TerminalSplit, Pipe, Null: stops reading standard output and closes the
  // pipe, as a reader that has had enough does (`| head -1`): the child's
  // next write to it fails.
  void CloseOutput();
  // Terminal, TerminalSplit: closes the terminal's master side, as closing a
  // terminal window does: the kernel hangs the terminal up and sends SIGHUP
  // to the child, its session leader. Nothing more is sent or shown.
  void HangUp();
  // Sends a signal to the child (if it is still running).
  void Signal(int signal);

  // Waits for the child's end, at most until the overall time-out, then
  // collects the rest of its output. Later calls return the same status.
  Status Wait();
  bool Running() const { return pid_ > 0 && !reaped_; }
  pid_t Pid() const { return pid_; }

  const std::string &Output() const { return out_; }
  const std::string &Errors() const { return err_; }
  const std::string &TerminalOutput() const { return term_; }

  // The pseudo-terminal's settings as they were just before the child started.
  const termios &TerminalBefore() const { return before_; }
  // The pseudo-terminal's settings now; valid during the run and after the
  // child ended, for as long as this object lives.
  termios TerminalNow() const;
  // Changes the pseudo-terminal's settings during the run (as another program
  // on the same terminal would).
  void SetTerminal(const termios &settings);
  // Gives the pseudo-terminal another size (80 x 24 at the start), as a
  // terminal window resized does: the child's foreground process group gets
  // SIGWINCH.
  void ResizeTerminal(unsigned columns, unsigned lines);

private:
  bool Collect(Milliseconds duration, std::string_view until = {});
  bool PollOutputs(int timeoutMs);
  bool ReadAvailable(int fd, std::string &into);
  void Reap(bool block);
  void Fail(const std::string &what);
  void Kill();
  void CloseAll();

  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  Input input_;
  ChildMain childMain_ = nullptr;
  std::string outputFile_;
  Milliseconds overall_;
  std::chrono::steady_clock::time_point deadline_{};

  pid_t pid_ = -1;
  bool reaped_ = false;
  bool failed_ = false;
  Status status_;
  int master_ = -1;   // pseudo-terminal master (Terminal, TerminalSplit)
  int slave_ = -1;    // held during the run, so the terminal stays up whatever the child closes
  std::string slaveName_;
  bool masterEnded_ = false;
  int stdin_ = -1;    // write end of the stdin pipe (Pipe)
  int stdout_ = -1;   // read end of the stdout pipe (all but Terminal)
  int stderr_ = -1;   // read end of the stderr pipe
  termios before_{};
  std::string out_, err_, term_;
  size_t searchFrom_ = 0;
};

}  // namespace zoruda2_test
