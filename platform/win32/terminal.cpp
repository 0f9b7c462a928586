// The full screen on a Windows console: its virtual terminal processing
// switched on for as long as the screen is held, and the alternate screen
// buffer (?1049) that the console then keeps apart from the user's.
//
// Left on every way out: the end of the program (atexit), a request to end
// that the system's default action ends (interrupt.cpp's control handler),
// InterruptEnd, an unhandled exception and abort(). The resize notice is
// the window's size polled: a console sends a program no signal for it.
#include "platform/terminal.h"

#include <csignal>
#include <cstdlib>
#include <windows.h>

#include "platform/output.h"
#include "platform/win32/interrupt_internal.h"

namespace {

const char ENTER[] = "\x1b[?1049h\x1b[?25l";
const char LEAVE[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

volatile LONG g_entered = 0; // taken once by whoever leaves
DWORD g_savedMode = 0;
bool g_installed = false;
bool g_changed = false;
unsigned g_columns = 0, g_lines = 0; // the size last told
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

void WriteAll(const char *text, DWORD length) {
  DWORD written = 0;
  WriteFile(Output(), text, length, &written, nullptr);
}

// From any thread, once per entering.
void Restore() {
  if (InterlockedExchange(&g_entered, 0) == 0)
    return;
  WriteAll(LEAVE, sizeof LEAVE - 1);
  SetConsoleMode(Output(), g_savedMode);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS *info) {
  Restore();
  return g_previousFilter != nullptr ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

// The runtime's abort ends the process once the handler returns.
void OnAbort(int) { Restore(); }

void InstallHandlers() {
  if (g_installed)
    return;
  g_installed = true;
  atexit(TerminalLeave);
  g_previousFilter = SetUnhandledExceptionFilter(OnCrash);
  signal(SIGABRT, OnAbort);
}

} // namespace

void TerminalRestoreFromControl() { Restore(); }

bool TerminalIsScreen() {
  DWORD mode;
  return GetConsoleMode(Output(), &mode) != 0;
}

const char *TerminalCannotDraw() { return nullptr; }

bool TerminalSize(unsigned *columns, unsigned *lines) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Output(), &info))
    return false;
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (width <= 0 || height <= 0)
    return false;
  *columns = static_cast<unsigned>(width);
  *lines = static_cast<unsigned>(height);
  return true;
}

bool TerminalEnter() {
  if (g_entered != 0)
    return true;
  HANDLE output = Output();
  DWORD mode;
  if (!GetConsoleMode(output, &mode))
    return false;
  if (!SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return false;
  InstallHandlers();
  OutFlush();
  g_savedMode = mode;
  InterlockedExchange(&g_entered, 1);
  WriteAll(ENTER, sizeof ENTER - 1);
  g_changed = true;
  TerminalSize(&g_columns, &g_lines);
  return true;
}

void TerminalLeave() {
  if (g_entered == 0)
    return;
  OutFlush();
  Restore();
}

bool TerminalChanged() {
  unsigned columns, lines;
  if (g_entered != 0 && TerminalSize(&columns, &lines) &&
      (columns != g_columns || lines != g_lines)) {
    g_columns = columns;
    g_lines = lines;
    g_changed = true;
  }
  bool changed = g_changed;
  g_changed = false;
  return changed;
}

bool TerminalShowing() { return g_entered != 0; }
