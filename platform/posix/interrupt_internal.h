// What the key, interrupt and terminal services of a POSIX terminal share:
// the interrupt handlers are installed with the keys, since each may have to
// put the terminal back before the process ends.
#pragma once

// Installs the handlers of the requests to end (interrupt.cpp); KeysInit
// calls it once.
void InterruptInstall();

// A descriptor that becomes readable once an interrupt has been noted, for
// KeyWait to wait on; -1 before the first InterruptArm.
int InterruptWakeDescriptor();

// Whether an interrupt has been noted; unlike InterruptRequested, not a sign
// that the program has begun its wind-down.
bool InterruptNoted();

// Ends the process by the signal, with the signal's default action.
void RaiseWithDefaultAction(int sig);

// Puts the terminal back as KeysInit found it, from a signal handler
// (keys.cpp).
void KeysRestoreFromSignal();

// Installs the handlers of SIGTSTP and SIGCONT (keys.cpp), which leave the
// key mode and the full screen for a stop and set them again after it; once,
// by KeysInit on a terminal and by TerminalEnter.
void StopHandlersInstall();

// Leaves the full screen (terminal.cpp), from a signal handler; it stays
// wanted, for TerminalResumeFromSignal.
void TerminalRestoreFromSignal();

// Enters the full screen again after a stop, if it is wanted and the program
// is in the foreground; from a signal handler.
void TerminalResumeFromSignal();
