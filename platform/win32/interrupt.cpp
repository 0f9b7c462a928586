// Interrupts on Windows: the console's control events (Ctrl+C, Ctrl+Break,
// closing the console window, log-off, shut-down), taken by a control
// handler that runs on a thread of its own.
#include "platform/interrupt.h"

#include "platform/keys.h"
#include "platform/output.h"
#include "platform/terminal.h"
#include "platform/win32/interrupt_internal.h"

namespace {

volatile LONG g_armed = 0;
volatile LONG g_interrupt = 0;       // the control event taken while armed, plus one
HANDLE g_interruptEvent = nullptr;   // manual-reset: set once a request is taken

// How long the handler keeps the process alive after a close, log-off or
// shut-down request, so that the program can close the interface: Windows
// ends the process when the handler returns.
constexpr DWORD CLOSE_GRACE_MS = 4000;

BOOL WINAPI OnControl(DWORD type) {
  if (g_armed != 0 && InterlockedCompareExchange(&g_interrupt, static_cast<LONG>(type) + 1, 0) == 0) {
    SetEvent(g_interruptEvent);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
      Sleep(CLOSE_GRACE_MS);  // InterruptEnd ends the process before this runs out
    return TRUE;
  }
  // Unarmed, or a second request: the system's default action ends the
  // process. Of the console only the full screen needs leaving: _getch sets
  // its mode back itself.
  OutFlush();
  TerminalRestoreFromControl();
  return FALSE;
}

} // namespace

void InterruptInstall() {
  g_interruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

HANDLE InterruptWakeEvent() { return g_interruptEvent; }

void InterruptArm() {
  KeysInit();
  InterlockedExchange(&g_armed, 1);
}

void InterruptDisarm() { InterlockedExchange(&g_armed, 0); }

bool InterruptRequested() { return g_interrupt != 0; }

void InterruptEnd() {
  OutFlush();
  KeysRestore();
  TerminalLeave();
  // The status a process ended by Ctrl+C has on Windows.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
