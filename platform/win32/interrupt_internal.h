// What the key, interrupt and terminal services of a Windows console share.
#pragma once
#include <cstddef>
#include <windows.h>

// Installs the console control handler (interrupt.cpp); KeysInit calls it
// once.
void InterruptInstall();

// A manual-reset event, set once an interrupt has been taken, for KeyWait to
// wait on; nullptr when it could not be created.
HANDLE InterruptWakeEvent();

// While KeyRead waits for a key with processed input off, a Ctrl+C is that
// key: puts it into the console's input and returns true (keys.cpp). Wine's
// console sends Ctrl+C as a control event whatever the input mode.
bool KeysTakeControlC();

// Leaves the full screen (terminal.cpp) from the control handler's thread,
// before the handler ends the process.
void TerminalRestoreFromControl();

// While the full screen is held, takes standard output's text as the
// screen's drawing and returns true (terminal.cpp); false otherwise.
bool TerminalTakesOutput(const char *text, size_t length);
