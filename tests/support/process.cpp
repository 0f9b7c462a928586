/*
 * Runs a test's program, or a ChildMain in a forked child, with standard input from a pipe, a
 * pseudo-terminal or /dev/null, and gathers its standard output, standard error and terminal
 * output into strings. Start must come first: it sets the overall deadline and learns from a
 * report pipe whether the child started. Every wait, pause or send then goes through Collect,
 * which polls the streams in short slices, reaps the child and matches text in standard output.
 * Once Fail has run, failed_ is set and later waits return false, so the failure is reported only
 * once, together with all output gathered so far.
 */
#include "tests/support/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment is read from here in Start; a ChildMain child points it at the merged
// environment instead.
extern char **environ;

namespace zoruda2_test {

namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the child ended (a grandchild may
// hold the pipes open).
constexpr Milliseconds kDrainLimit(2000);

// Adds O_NONBLOCK to the flags already set rather than replacing them.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void CloseFd(int &fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// The child side between fork and exec: only async-signal-safe calls, up to
// a ChildMain's code.
[[noreturn]] void ExecChild(Input input, const char *slaveName, int stdinRead, int stdoutWrite,
                            int stderrWrite, int reportWrite, char *const *argv, char *const *envp,
                            ChildMain main) {
  // A new session with no controlling terminal, so that opening the slave below makes the terminal
  // the child's own.
  setsid();
  int in = -1;
  if (input == Input::Terminal || input == Input::TerminalSplit) {
    in = open(slaveName, O_RDWR);  // the first terminal a session leader opens becomes its own
    if (in >= 0)
      ioctl(in, TIOCSCTTY, 0);
  } else if (input == Input::Pipe) {
    in = stdinRead;
  } else {
    in = open("/dev/null", O_RDONLY);
  }
  // In Terminal mode standard output also goes to the terminal; in TerminalSplit it goes to the
  // pipe or output file while input stays on the terminal.
  int out = input == Input::Terminal ? in : stdoutWrite;
  // A failed redirection is sent to the parent as errno over the report pipe, and the child exits
  // with 127; Start turns that into a failure.
  if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(stderrWrite, 2) < 0) {
    int error = errno;
    (void)!write(reportWrite, &error, sizeof error);
    _exit(127);
  }
  // Descriptors 0 to 2 are the redirected streams themselves and must stay open.
  if (in > 2)
    close(in);

  // Handlers and the signal mask are inherited from the test process (Start ignores SIGPIPE), so
  // they are reset to defaults; core dumps are switched off.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    sigaction(sig, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);

  if (main != nullptr) {
    // Closing the report end gives the parent end of file, which Start reads as a start; after a
    // successful exec, O_CLOEXEC closes it the same way.
    close(reportWrite); // started: the parent reads the end of the report
    environ = const_cast<char **>(envp);
    int argc = 0;
    while (argv[argc] != nullptr)
      ++argc;
    // exit rather than _exit, so that whatever the ChildMain wrote through stdio is flushed.
    exit(main(argc, argv));
  }
  execve(argv[0], argv, envp);
  // execve returns only on failure, and its errno goes to the parent.
  int error = errno;
  (void)!write(reportWrite, &error, sizeof error);
  _exit(127);
}

}  // namespace

// A signal with ended false means Fail killed the child, e.g. "signal 9 (...) sent on time-out";
// an exit gives "exit 3".
std::string Describe(const Status &status) {
  if (status.signal != 0)
    return "signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) + ")" +
           (status.ended ? "" : " sent on time-out");
  if (status.ended)
    return "exit " + std::to_string(status.exitCode);
  return "running";
}

// Compares only the mode flags and VMIN/VTIME, not speeds or other control characters.
bool SameTerminal(const termios &a, const termios &b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Makes bytes readable in a failure message: "a\tb\n" becomes a\x09b\n, with the newline written
// as backslash and n.
std::string Printable(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else if (c == '\\')
      text += "\\\\";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    } else
      text += static_cast<char>(c);
  }
  return text;
}

Process::Process(std::vector<std::string> argv, Input input, std::vector<std::string> env,
                 Milliseconds overall)
    : argv_(std::move(argv)), env_(std::move(env)), input_(input), overall_(overall) {}

// A child still running at destruction is killed and reaped, so no test leaves a process behind.
Process::~Process() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  CloseAll();
}

bool Process::Start() {
  // A Process starts once; a second Start is reported rather than forking again.
  if (pid_ > 0 || argv_.empty()) {
    ReportFailure("Process::Start: already started or no program");
    return false;
  }
  // A write to a child that has gone must not end the test.
  signal(SIGPIPE, SIG_IGN);

  std::vector<char *> argv;
  for (std::string &arg : argv_)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  // Inherited variables whose name is also in env_ are dropped; an env_ entry without '=' is added
  // back only below when it has one, so {"A=1", "B"} sets A and removes B.
  for (char **entry = environ; *entry != nullptr; ++entry) {
    std::string_view current(*entry);
    std::string_view name = current.substr(0, current.find('='));
    bool replaced = std::any_of(env_.begin(), env_.end(), [&](const std::string &extra) {
      return std::string_view(extra).substr(0, extra.find('=')) == name;
    });
    if (!replaced)
      envStrings.emplace_back(current);
  }
  for (const std::string &extra : env_)
    if (extra.find('=') != std::string::npos)
      envStrings.push_back(extra);
  std::vector<char *> envp;
  for (std::string &entry : envStrings)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  bool terminal = input_ == Input::Terminal || input_ == Input::TerminalSplit;
  char slaveName[128] = "";
  if (terminal) {
    // O_NOCTTY keeps the test process from taking the terminal; the child takes it in ExecChild.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, slaveName, sizeof slaveName) != 0) {
      ReportFailure(std::string("cannot create a pseudo-terminal: ") + strerror(errno));
      CloseAll();
      return false;
    }
    slaveName_ = slaveName;
    // The parent holds the slave open so that TerminalNow and SetTerminal work, and Reap can later
    // close it to see the terminal end.
    slave_ = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      ReportFailure(std::string("cannot open ") + slaveName + ": " + strerror(errno));
      CloseAll();
      return false;
    }
    winsize size{};
    // A fixed 24x80 window; before_ keeps the settings from before the child ran, for comparing
    // with SameTerminal.
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &size);
    tcgetattr(slave_, &before_);
    SetNonBlocking(master_);
  }

  int stdinPipe[2] = {-1, -1}, stdoutPipe[2] = {-1, -1}, stderrPipe[2] = {-1, -1};
  int report[2] = {-1, -1};
  // With a terminal for output the output file is not used.
  bool toFile = !outputFile_.empty() && input_ != Input::Terminal;
  if (toFile)
    stdoutPipe[1] = open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Terminal mode needs no standard output pipe, and only Pipe mode needs an input pipe.
  bool piped = pipe2(stderrPipe, O_CLOEXEC) == 0 && pipe2(report, O_CLOEXEC) == 0 &&
               (toFile ? stdoutPipe[1] >= 0
                       : input_ == Input::Terminal || pipe2(stdoutPipe, O_CLOEXEC) == 0) &&
               (input_ != Input::Pipe || pipe2(stdinPipe, O_CLOEXEC) == 0);
  if (!piped) {
    ReportFailure(std::string("pipe or output file: ") + strerror(errno));
    for (int fd : {stdinPipe[0], stdinPipe[1], stdoutPipe[0], stdoutPipe[1], stderrPipe[0],
                   stderrPipe[1], report[0], report[1]})
      if (fd >= 0)
        close(fd);
    CloseAll();
    return false;
  }

  // A child that runs our own code would write what is still buffered here.
  if (childMain_ != nullptr)
    fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0)
    ExecChild(input_, slaveName, stdinPipe[0], stdoutPipe[1], stderrPipe[1], report[1],
              argv.data(), envp.data(), childMain_);

  // The parent closes the child's ends, so a pipe reaches end of file once the child and any
  // grandchild close theirs.
  for (int fd : {stdinPipe[0], stdoutPipe[1], stderrPipe[1], report[1]})
    if (fd >= 0)
      close(fd);
  stdin_ = stdinPipe[1];
  stdout_ = stdoutPipe[0];
  stderr_ = stderrPipe[0];
  if (pid_ < 0) {
    ReportFailure(std::string("fork: ") + strerror(errno));
    close(report[0]);
    CloseAll();
    return false;
  }
  // The overall deadline counts from the fork, and every Collect is bounded by it.
  deadline_ = Clock::now() + overall_;

  // End of file (got 0) means started; any bytes are the errno of a failed redirection or exec.
  int error = 0;
  ssize_t got;
  do
    got = read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    Reap(true);
    ReportFailure("cannot start " + argv_[0] + ": " + strerror(error));
    failed_ = true;
    return false;
  }
  // Reads must never block, because Collect polls all streams from one thread.
  for (int fd : {stdin_, stdout_, stderr_})
    if (fd >= 0)
      SetNonBlocking(fd);
  return true;
}

void Process::Send(std::string_view bytes) {
  // Terminal and TerminalSplit both send through the master.
  int fd = input_ == Input::Pipe ? stdin_ : master_;
  if (input_ == Input::Null) {
    ReportFailure("Send: standard input is /dev/null");
    return;
  }
  if (failed_ || !Running() || fd < 0)
    return;
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Output is drained while waiting, so a child that is blocked writing cannot hold up both
      // sides.
      Collect(Milliseconds(5));  // the child is behind in reading: let it go on
      if (failed_ || !Running())
        return;
    } else {
      return;  // the child is gone or has closed its input
    }
  }
}

void Process::SendAfter(Milliseconds delay, std::string_view bytes) {
  Pause(delay);
  Send(bytes);
}

bool Process::SendWhen(std::string_view text, std::string_view bytes, Milliseconds timeout) {
  if (!WaitFor(text, timeout))
    return false;
  Send(bytes);
  return true;
}

bool Process::WaitFor(std::string_view text, Milliseconds timeout) {
  if (failed_)
    return false;
  // On success the search moves past this match, so waiting again for the same text needs a new
  // occurrence.
  if (Collect(timeout, text))
    return true;
  if (failed_)
    return false;  // the overall time-out ran out and has been reported
  // The message tells a slow program from one that ended without printing the text.
  Fail("waiting for \"" + Printable(text) + "\": " +
       (Running() ? "not seen within " + std::to_string(timeout.count()) + " ms"
                  : "the program ended (" + Describe(status_) + ") without printing it"));
  return false;
}

// Unlike WaitFor, a miss here is not a failure.
bool Process::Await(std::string_view text, Milliseconds timeout) {
  return !failed_ && Collect(timeout, text);
}

void Process::Pause(Milliseconds duration) {
  if (!failed_)
    Collect(duration);
}

// The child's input pipe then reaches end of file.
void Process::CloseInput() { CloseFd(stdin_); }

void Process::CloseOutput() { CloseFd(stdout_); }

// masterEnded_ keeps PollOutputs from polling the closed descriptor.
void Process::HangUp() {
  CloseFd(master_);
  masterEnded_ = true;
}

void Process::Signal(int signal) {
  if (Running())
    kill(pid_, signal);
}

Status Process::Wait() {
  // After a failure or a reap the status is already final.
  if (pid_ <= 0 || failed_ || reaped_)
    return status_;
  Collect(overall_);  // ends at the child's end, or fails at the overall time-out
  return status_;
}

// After Reap has closed slave_, the settings are read by reopening the slave by name while the
// master is still open.
termios Process::TerminalNow() const {
  termios settings{};
  if (slave_ >= 0) {
    tcgetattr(slave_, &settings);
  } else if (master_ >= 0) {
    int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      tcgetattr(fd, &settings);
      close(fd);
    }
  }
  return settings;
}

void Process::SetTerminal(const termios &settings) {
  if (slave_ >= 0)
    tcsetattr(slave_, TCSANOW, &settings);
}

void Process::ResizeTerminal(unsigned columns, unsigned lines) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(lines);
  if (master_ >= 0)
    ioctl(master_, TIOCSWINSZ, &size);
}

// Collects output until the text is found after searchFrom_, the duration has
// passed or the child has ended. Reports the overall time-out.
bool Process::Collect(Milliseconds duration, std::string_view until) {
  // A duration never reaches past the overall deadline; only reaching the deadline itself is
  // reported.
  Clock::time_point end = std::min(Clock::now() + duration, deadline_);
  for (;;) {
    if (!until.empty()) {
      // Only standard output is searched, not standard error or TerminalSplit terminal output.
      size_t at = out_.find(until, searchFrom_);
      if (at != std::string::npos) {
        searchFrom_ = at + until.size();
        return true;
      }
    }
    if (!Running())
      return false;
    // Reap drains the last output, so the loop searches once more before returning false.
    Reap(false);
    if (!Running())
      continue;  // one more look at the last output
    Clock::time_point now = Clock::now();
    if (now >= end) {
      if (now >= deadline_)
        Fail("the program did not end within " + std::to_string(overall_.count()) + " ms");
      return false;
    }
    auto left = std::chrono::duration_cast<Milliseconds>(end - now).count();
    // Polls in slices of 1 to 5 ms, so the child's end is noticed soon even while output keeps
    // coming.
    PollOutputs(static_cast<int>(std::clamp<long long>(left, 1, 5)));
  }
}

// Waits up to the time for output and reads it; false when no stream is left open.
bool Process::PollOutputs(int timeoutMs) {
  pollfd fds[3];
  nfds_t count = 0;
  for (int fd : {master_, stdout_, stderr_})
    if (fd >= 0 && !(fd == master_ && masterEnded_))
      fds[count++] = pollfd{fd, POLLIN, 0};
  if (count == 0)
    return false;
  poll(fds, count, timeoutMs);
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0)
      continue;
    int fd = fds[i].fd;
    // In Terminal mode the master carries standard output; in TerminalSplit it is kept apart in
    // term_.
    std::string &into = fd == stderr_   ? err_
                        : fd == stdout_ ? out_
                        : input_ == Input::Terminal ? out_
                                                    : term_;
    // At end of stream a pipe is closed, but the master only stops being polled and stays open.
    if (!ReadAvailable(fd, into)) {
      if (fd == master_)
        masterEnded_ = true;
      else if (fd == stdout_)
        CloseFd(stdout_);
      else
        CloseFd(stderr_);
    }
  }
  return true;
}

// Reads what is there now; false at the end of the stream.
bool Process::ReadAvailable(int fd, std::string &into) {
  char buffer[4096];
  for (;;) {
    // EAGAIN means the stream is open with nothing more now; end of file or another error ends it.
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0)
      into.append(buffer, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR)
      continue;
    else
      return got < 0 && errno == EAGAIN;  // 0, or EIO from a terminal nobody holds
  }
}

// Notes the child's end and collects the output it left.
void Process::Reap(bool block) {
  if (!Running())
    return;
  int raw = 0;
  pid_t got;
  do
    got = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  while (got < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child is still running.
  if (got != pid_)
    return;
  reaped_ = true;
  if (WIFEXITED(raw)) {
    status_.exitCode = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status_.signal = WTERMSIG(raw);
  }
  // A child killed by Fail does not count as having ended by itself.
  status_.ended = !failed_;

  // Without the last writer the terminal reports its end once its output has
  // been read, so nothing the child wrote just before ending is lost.
  CloseFd(slave_);
  Clock::time_point end = Clock::now() + kDrainLimit;
  // Drains for up to kDrainLimit, 2000 ms, in 20 ms polls, stopping earlier once every stream has
  // ended.
  while (Clock::now() < end && PollOutputs(20)) {
  }
}

// failed_ is set first so that the waits inside Kill and later calls report nothing more.
void Process::Fail(const std::string &what) {
  failed_ = true;
  Kill();
  ReportFailure((argv_.empty() ? std::string("program") : argv_[0]) + ": " + what +
                "\n  stdout: \"" + Printable(out_) + "\"\n  stderr: \"" + Printable(err_) + "\"" +
                (term_.empty() ? "" : "\n  terminal: \"" + Printable(term_) + "\""));
}

void Process::Kill() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

void Process::CloseAll() {
  // Each descriptor is set to -1 as well as closed, so repeated calls are harmless.
  for (int *fd : {&master_, &slave_, &stdin_, &stdout_, &stderr_})
    CloseFd(*fd);
}

}  // namespace zoruda2_test
