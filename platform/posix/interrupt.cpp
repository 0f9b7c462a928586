// Interrupts on POSIX: SIGINT (Ctrl+C), SIGQUIT (Ctrl+\), SIGTERM and
// SIGHUP. Armed, the first one is only noted (platform/interrupt.h);
// unarmed, it ends the process by that signal with the terminal put back
// (its key mode and its full screen).
//
// One user action may bring a signal twice: closing a terminal sends SIGHUP
// from the shell and again from the kernel, and a parent that relays signals
// may send a copy of one the process has had already. So, once one has been
// noted, a second one ends the process at once only when it is SIGINT,
// SIGQUIT or SIGTERM given after the program began its wind-down: a hang-up
// never cuts the wind-down short (the terminal is gone either way), and a
// repeat of the first signal before the wind-down began, or within a few
// milliseconds of its start, is the same request. A program that has not
// seen the first request half a second after it came is stuck (a write to a
// pipe that nobody reads): a repeat then ends it at once too.
#include "platform/interrupt.h"

#include "platform/keys.h"
#include "platform/output.h"
#include "platform/posix/interrupt_internal.h"
#include "platform/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int REQUEST_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// How long after the wind-down began a repeat of the first signal still
// counts as the same request: far below a person's second keystroke.
constexpr int64_t REPEAT_GRACE_MS = 10;
// How long a program that has not begun its wind-down may take to see the
// request: a relayed copy comes far sooner, a person's second keystroke later.
constexpr int64_t STUCK_AFTER_MS = 500;

volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_interruptSignal = 0;
// When the program first saw the request (InterruptRequested), on the
// monotonic clock in ms; 0 before.
std::atomic<int64_t> g_windDownSince{0};
// When the first request was noted, on the same clock; 0 before.
std::atomic<int64_t> g_notedAt{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "used in a signal handler");

// Written by the handler when an interrupt is noted, so that a KeyWait in
// progress on any thread's behalf wakes up (the signal itself may be taken by
// another thread, whose poll it interrupts instead).
int g_wake = -1;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1; // never 0
}

// Whether a signal that came after the first request ends the process now.
bool EndsAtOnce(int sig) {
  if (sig == SIGHUP)
    return false;
  if (sig != g_interruptSignal)
    return true;
  int64_t since = g_windDownSince.load();
  if (since == 0)
    return NowMs() - g_notedAt.load() > STUCK_AFTER_MS;
  return NowMs() - since > REPEAT_GRACE_MS;
}

void OnRequestSignal(int sig) {
  if (g_armed && g_interruptSignal == 0) {
    g_notedAt.store(NowMs());
    g_interruptSignal = sig;
    if (g_wake >= 0) {
      int savedErrno = errno;
      eventfd_write(g_wake, 1);
      errno = savedErrno;
    }
    return;
  }
  if (g_armed && !EndsAtOnce(sig))
    return;
  KeysRestoreFromSignal();
  TerminalRestoreFromSignal();
  RaiseWithDefaultAction(sig);
}

} // namespace

void RaiseWithDefaultAction(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// A signal ignored when the program started stays ignored.
void InterruptInstall() {
  for (int sig : REQUEST_SIGNALS) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = OnRequestSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
}

int InterruptWakeDescriptor() { return g_wake; }

bool InterruptNoted() { return g_interruptSignal != 0; }

void InterruptArm() {
  KeysInit();
  if (g_wake < 0)
    g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  g_armed = 1;
}

void InterruptDisarm() { g_armed = 0; }

bool InterruptRequested() {
  if (g_interruptSignal == 0)
    return false;
  int64_t none = 0;
  g_windDownSince.compare_exchange_strong(none, NowMs());
  return true;
}

void InterruptEnd() {
  OutFlush();
  KeysRestore();
  TerminalLeave();
  int sig = g_interruptSignal != 0 ? g_interruptSignal : SIGINT;
  g_armed = 0;
  RaiseWithDefaultAction(sig);
  _exit(128 + sig);
}
