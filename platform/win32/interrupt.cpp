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
// How long a request that ends the process at once waits for the output to
// be flushed.
constexpr DWORD FLUSH_LIMIT_MS = 200;

DWORD WINAPI FlushOutput(void *) {
  OutFlush();
  return 0;
}

// Ends the process here and now, from the handler's thread: the screen and
// the keys' mode put back, the output flushed unless that waits (the thread
// that writes may be stuck in a write), and then TerminateProcess. Not the
// system's default action, ExitProcess: that stops the other threads
// wherever they are and then runs every library's detach code and the
// runtime's clean-up on this thread, which hangs for good on a lock one of
// them held (a driver library's, an output stream's). A second Ctrl+C
// during the wind-down, after the driver's close request, hung the process
// that way under Wine.
[[noreturn]] void EndNow() {
  TerminalRestoreFromControl();
  KeysRestore();
  HANDLE flush = CreateThread(nullptr, 0, FlushOutput, nullptr, 0, nullptr);
  if (flush != nullptr)
    WaitForSingleObject(flush, FLUSH_LIMIT_MS);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); // not reached
}

BOOL WINAPI OnControl(DWORD type) {
  if (type == CTRL_C_EVENT && KeysTakeControlC())
    return TRUE;
  if (g_armed != 0 && InterlockedCompareExchange(&g_interrupt, static_cast<LONG>(type) + 1, 0) == 0) {
    SetEvent(g_interruptEvent);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
      Sleep(CLOSE_GRACE_MS);  // InterruptEnd ends the process before this runs out
    return TRUE;
  }
  // Unarmed, or a second request.
  EndNow();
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
