// The full screen on a POSIX terminal: xterm's alternate screen (?1049),
// which every terminal emulator in use and the Linux console's emulators
// (tmux, screen) know.
//
// Two flags, both read by signal handlers: g_wanted while the program holds
// the screen (between TerminalEnter and TerminalLeave), g_showing while the
// terminal shows it. A stop (keys.cpp's SIGTSTP handler) leaves the screen
// but keeps it wanted; going on in the foreground enters it again. The
// switches are written with write(2) alone, so that a signal handler can
// write them.
//
// While the screen is shown, writes to the terminal wait when it is busy: a
// terminal that another program left non-blocking (standard input and
// output share its O_NONBLOCK) would make them fail while the terminal is
// slow to read (a storm of resizes), and a drawing's bytes would be lost
// while the caller takes them as shown: rows missing until the next whole
// drawing. The flag is put back as found when the screen is left.
#include "platform/terminal.h"

#include "platform/output.h"
#include "platform/posix/interrupt_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char ENTER[] = "\x1b[?1049h\x1b[?25l";
const char LEAVE[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

volatile sig_atomic_t g_wanted = 0;
volatile sig_atomic_t g_showing = 0;
volatile sig_atomic_t g_changed = 0;
volatile sig_atomic_t g_madeBlocking = 0; // the terminal was non-blocking when shown
bool g_installed = false;

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int CRASH_COUNT = sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0];
struct sigaction g_crashBefore[CRASH_COUNT];

// Async-signal-safe.
void WriteAll(const char *text, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// The terminal is the program's to draw on: its foreground process group is
// the program's (from the background a write could stop the process or land
// in the user's shell).
bool InForeground() {
  pid_t foreground = tcgetpgrp(STDOUT_FILENO);
  return foreground == getpgrp() || (foreground == -1 && errno == ENOTTY);
}

// Async-signal-safe, both.
void MakeBlocking() {
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0 &&
      fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_NONBLOCK) == 0)
    g_madeBlocking = 1;
}

void PutBackNonBlocking() {
  if (!g_madeBlocking)
    return;
  g_madeBlocking = 0;
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0)
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
}

void Show() {
  g_showing = 1; // first: a signal from here on leaves the screen again
  MakeBlocking();
  WriteAll(ENTER, sizeof ENTER - 1);
}

void Hide() {
  WriteAll(LEAVE, sizeof LEAVE - 1);
  PutBackNonBlocking();
  g_showing = 0;
}

void OnResize(int) { g_changed = 1; }

// A crash: the terminal is put back, then the handling the signal had
// before (the default action, or a sanitizer's report) takes it over: a
// fault happens again when the handler returns, a sent signal is sent again.
void OnCrash(int sig, siginfo_t *info, void *) {
  int savedErrno = errno;
  KeysRestoreFromSignal();
  TerminalRestoreFromSignal();
  for (int i = 0; i < CRASH_COUNT; ++i)
    if (CRASH_SIGNALS[i] == sig)
      sigaction(sig, &g_crashBefore[i], nullptr);
  if (info == nullptr || info->si_code <= 0)
    raise(sig); // delivered once this handler returns
  errno = savedErrno;
}

void InstallHandlers() {
  if (g_installed)
    return;
  g_installed = true;
  atexit(TerminalLeave);
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  for (int i = 0; i < CRASH_COUNT; ++i) {
    struct sigaction crash {};
    crash.sa_sigaction = OnCrash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_SIGINFO;
    sigaction(CRASH_SIGNALS[i], &crash, &g_crashBefore[i]);
  }
  StopHandlersInstall();
}

} // namespace

void TerminalRestoreFromSignal() {
  if (g_showing)
    Hide();
}

void TerminalResumeFromSignal() {
  if (g_wanted && !g_showing && InForeground()) {
    Show();
    g_changed = 1;
  }
}

bool TerminalIsScreen() { return isatty(STDOUT_FILENO) != 0; }

const char *TerminalCannotDraw() {
  const char *term = getenv("TERM");
  if (term == nullptr || term[0] == '\0')
    return "TERM is not set: the terminal may not draw a screen";
  if (strcmp(term, "dumb") == 0)
    return "TERM=dumb: the terminal cannot draw a screen";
  return nullptr;
}

bool TerminalSize(unsigned *columns, unsigned *lines) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
    return false;
  *columns = size.ws_col;
  *lines = size.ws_row;
  return true;
}

bool TerminalEnter() {
  if (g_wanted)
    return true;
  if (!TerminalIsScreen())
    return false;
  InstallHandlers();
  OutFlush();
  g_wanted = 1;
  if (InForeground())
    Show();
  g_changed = 1;
  return true;
}

void TerminalLeave() {
  if (!g_wanted)
    return;
  OutFlush();
  g_wanted = 0;
  if (g_showing)
    Hide();
}

bool TerminalChanged() {
  TerminalResumeFromSignal();
  if (!g_changed)
    return false;
  g_changed = 0;
  return true;
}

bool TerminalShowing() { return g_showing != 0; }
