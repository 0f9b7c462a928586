// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP. Armed, the first one is
// only noted (platform/interrupt.h); unarmed, or a second one, ends the
// process by that signal with the terminal put back. SIGQUIT and SIGPIPE end
// it at once, terminal put back.
#include "platform/interrupt.h"

#include "platform/keys.h"
#include "platform/output.h"
#include "platform/posix/interrupt_internal.h"

#include <cerrno>
#include <csignal>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_interruptSignal = 0;

// Written by the handler when an interrupt is noted, so that a KeyWait in
// progress on any thread's behalf wakes up (the signal itself may be taken by
// another thread, whose poll it interrupts instead).
int g_wake = -1;

bool Interruptible(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

void OnTerminatingSignal(int sig) {
  if (g_armed && g_interruptSignal == 0 && Interruptible(sig)) {
    g_interruptSignal = sig;
    if (g_wake >= 0) {
      int savedErrno = errno;
      eventfd_write(g_wake, 1);
      errno = savedErrno;
    }
    return;
  }
  KeysRestoreFromSignal();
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
  for (int sig : TERMINATING_SIGNALS) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
}

int InterruptWakeDescriptor() { return g_wake; }

void InterruptArm() {
  KeysInit();
  if (g_wake < 0)
    g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  g_armed = 1;
}

void InterruptDisarm() { g_armed = 0; }

bool InterruptRequested() { return g_interruptSignal != 0; }

void InterruptEnd() {
  OutFlush();
  KeysRestore();
  int sig = g_interruptSignal != 0 ? g_interruptSignal : SIGINT;
  g_armed = 0;
  RaiseWithDefaultAction(sig);
  _exit(128 + sig);
}
