// What the key, interrupt and terminal services of a Windows console share.
#pragma once
#include <windows.h>

// Installs the console control handler (interrupt.cpp); KeysInit calls it
// once.
void InterruptInstall();

// A manual-reset event, set once an interrupt has been taken, for KeyWait to
// wait on; nullptr when it could not be created.
HANDLE InterruptWakeEvent();

// Leaves the full screen (terminal.cpp) from the control handler's thread,
// before the system's default action ends the process.
void TerminalRestoreFromControl();
