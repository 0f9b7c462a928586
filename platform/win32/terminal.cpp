// The full screen on a Windows console: a console screen buffer of its own,
// made the active one while the screen is held, so that the user's buffer
// and its scroll-back stay as they were underneath. Nothing depends on the
// console's virtual terminal processing, which older consoles lack and
// Wine's takes only in part (a sequence cut between two writes, or many
// colour changes in one, come out as fragments): standard output's text
// while the screen is held, the caller's plain VT drawing, is read here and
// drawn through the console's own calls (WriteConsoleOutputW into a copy of
// the screen, written line by line where it changed).
//
// The VT text read: printable UTF-8, CR, LF, and the CSI sequences CUP
// ("H", "f"), cursor moves ("A" to "D"), ED and EL ("J", "K") and SGR 0, 1,
// 7, 22, 27 ("m"); private modes ("?25l", "?1049h") and anything else are
// passed over. Bold is the user's colours with the bright foreground,
// reverse video the user's colours swapped.
//
// Left on every way out: the end of the program (atexit), a request to end
// that ends the process (interrupt.cpp's control handler), InterruptEnd,
// an unhandled exception and abort(). The resize notice is the window's
// size polled: a console sends a program no signal for it.
#include "platform/terminal.h"

#include <csignal>
#include <cstdlib>
#include <windows.h>

#include "platform/output.h"
#include "platform/win32/interrupt_internal.h"

namespace {

volatile LONG g_entered = 0;            // taken once by whoever leaves
HANDLE g_user = INVALID_HANDLE_VALUE;   // the buffer that was active
HANDLE g_screen = INVALID_HANDLE_VALUE; // the full screen's own
bool g_installed = false;
bool g_changed = false;
unsigned g_columns = 0, g_lines = 0; // the size last told
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

// The screen as drawn, and per line the columns changed since the last
// write to the console. Cells beyond these are not drawn.
constexpr unsigned MAX_COLUMNS = 512;
constexpr unsigned MAX_LINES = 200;
CHAR_INFO g_cells[MAX_LINES][MAX_COLUMNS];
unsigned g_dirtyFrom[MAX_LINES], g_dirtyTo[MAX_LINES]; // [from, to)
unsigned g_width = 0, g_height = 0;                    // of g_cells in use

// The reader of the VT text: where it writes, how, and the sequence or
// character it is in the middle of.
SRWLOCK g_drawLock = SRWLOCK_INIT;
WORD g_userAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
unsigned g_x = 0, g_y = 0;
bool g_bold = false, g_reverse = false;
enum class Parse { TEXT, ESCAPE, CSI } g_parse = Parse::TEXT;
unsigned g_params[8];
unsigned g_paramCount = 0;
bool g_private = false;
char g_utf8[4];
unsigned g_utf8Have = 0, g_utf8Want = 0;

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool WindowSize(HANDLE console, unsigned *columns, unsigned *lines) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info))
    return false;
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (width <= 0 || height <= 0)
    return false;
  *columns = static_cast<unsigned>(width);
  *lines = static_cast<unsigned>(height);
  return true;
}

WORD Attributes() {
  WORD a = g_userAttributes & 0xFF;
  if (g_reverse)
    a = static_cast<WORD>(((a & 0x0F) << 4) | ((a & 0xF0) >> 4));
  if (g_bold)
    a |= FOREGROUND_INTENSITY;
  return a;
}

void Touch(unsigned y, unsigned from, unsigned to) {
  if (g_dirtyFrom[y] >= g_dirtyTo[y]) {
    g_dirtyFrom[y] = from;
    g_dirtyTo[y] = to;
    return;
  }
  if (from < g_dirtyFrom[y])
    g_dirtyFrom[y] = from;
  if (to > g_dirtyTo[y])
    g_dirtyTo[y] = to;
}

void Blank(unsigned y, unsigned from, unsigned to) {
  if (y >= g_height)
    return;
  if (to > g_width)
    to = g_width;
  for (unsigned x = from; x < to; ++x) {
    g_cells[y][x].Char.UnicodeChar = L' ';
    g_cells[y][x].Attributes = Attributes();
  }
  if (from < to)
    Touch(y, from, to);
}

// The screen's buffer made as large as the window (no scroll bars), its copy
// of that size, all of it blank.
void Resize(unsigned columns, unsigned lines) {
  COORD size = {static_cast<SHORT>(columns), static_cast<SHORT>(lines)};
  SetConsoleScreenBufferSize(g_screen, size);
  SMALL_RECT window = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(lines - 1)};
  SetConsoleWindowInfo(g_screen, TRUE, &window);
  g_width = columns < MAX_COLUMNS ? columns : MAX_COLUMNS;
  g_height = lines < MAX_LINES ? lines : MAX_LINES;
  for (unsigned y = 0; y < g_height; ++y)
    Blank(y, 0, g_width);
}

void Put(wchar_t c) {
  if (g_y < g_height && g_x < g_width) {
    g_cells[g_y][g_x].Char.UnicodeChar = c;
    g_cells[g_y][g_x].Attributes = Attributes();
    Touch(g_y, g_x, g_x + 1);
  }
  ++g_x;
}

unsigned Param(unsigned i, unsigned missing) {
  return i < g_paramCount && g_params[i] != 0 ? g_params[i] : missing;
}

void MoveBy(int dx, int dy) {
  int x = static_cast<int>(g_x) + dx, y = static_cast<int>(g_y) + dy;
  g_x = x < 0 ? 0 : static_cast<unsigned>(x);
  g_y = y < 0 ? 0 : static_cast<unsigned>(y);
}

void Sequence(char final) {
  if (g_private)
    return; // modes: the cursor is never shown, the screen is this buffer
  unsigned n = Param(0, 1);
  switch (final) {
  case 'H':
  case 'f':
    g_y = Param(0, 1) - 1;
    g_x = Param(1, 1) - 1;
    break;
  case 'A':
    MoveBy(0, -static_cast<int>(n));
    break;
  case 'B':
    MoveBy(0, static_cast<int>(n));
    break;
  case 'C':
    MoveBy(static_cast<int>(n), 0);
    break;
  case 'D':
    MoveBy(-static_cast<int>(n), 0);
    break;
  case 'J': {
    unsigned mode = Param(0, 0);
    for (unsigned y = 0; y < g_height; ++y) {
      if (mode == 0 && y >= g_y)
        Blank(y, y == g_y ? g_x : 0, g_width);
      else if (mode == 1 && y <= g_y)
        Blank(y, 0, y == g_y ? g_x + 1 : g_width);
      else if (mode == 2 || mode == 3)
        Blank(y, 0, g_width);
    }
    break;
  }
  case 'K': {
    unsigned mode = Param(0, 0);
    Blank(g_y, mode == 0 ? g_x : 0, mode == 1 ? g_x + 1 : g_width);
    break;
  }
  case 'm':
    for (unsigned i = 0; i < (g_paramCount > 0 ? g_paramCount : 1); ++i) {
      unsigned p = i < g_paramCount ? g_params[i] : 0;
      if (p == 0)
        g_bold = g_reverse = false;
      else if (p == 1)
        g_bold = true;
      else if (p == 7)
        g_reverse = true;
      else if (p == 22)
        g_bold = false;
      else if (p == 27)
        g_reverse = false;
    }
    break;
  default:
    break;
  }
}

void Text(unsigned char c) {
  if (g_utf8Want > 0) {
    if ((c & 0xC0) == 0x80) {
      g_utf8[g_utf8Have++] = static_cast<char>(c);
      if (g_utf8Have < g_utf8Want)
        return;
      wchar_t wide[2];
      int n = MultiByteToWideChar(CP_UTF8, 0, g_utf8, static_cast<int>(g_utf8Have), wide, 2);
      g_utf8Want = 0;
      // One cell per character; one outside the BMP is shown as a
      // replacement character.
      Put(n == 1 ? wide[0] : L'\xFFFD');
      return;
    }
    g_utf8Want = 0;
    Put(L'\xFFFD');
  }
  if (c == '\r') {
    g_x = 0;
  } else if (c == '\n') {
    ++g_y;
  } else if (c >= 0xC2 && c <= 0xF4) {
    g_utf8[0] = static_cast<char>(c);
    g_utf8Have = 1;
    g_utf8Want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  } else if (c >= 0x80) {
    Put(L'\xFFFD');
  } else if (c >= 0x20 && c != 0x7F) {
    Put(static_cast<wchar_t>(c));
  }
}

void Read(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (g_parse) {
    case Parse::TEXT:
      if (c == 0x1B)
        g_parse = Parse::ESCAPE;
      else
        Text(c);
      break;
    case Parse::ESCAPE:
      if (c == '[') {
        g_parse = Parse::CSI;
        g_paramCount = 0;
        g_private = false;
      } else {
        g_parse = Parse::TEXT; // a sequence of another kind: passed over
      }
      break;
    case Parse::CSI:
      if (c >= '0' && c <= '9') {
        if (g_paramCount == 0)
          g_params[g_paramCount++] = 0;
        unsigned &p = g_params[g_paramCount - 1];
        p = p > 9999 ? p : p * 10 + (c - '0');
      } else if (c == ';') {
        if (g_paramCount == 0)
          g_params[g_paramCount++] = 0;
        if (g_paramCount < sizeof g_params / sizeof g_params[0])
          g_params[g_paramCount++] = 0;
      } else if (c == '?') {
        g_private = true;
      } else if (c >= 0x40 && c <= 0x7E) {
        Sequence(static_cast<char>(c));
        g_parse = Parse::TEXT;
      }
      break;
    }
  }
}

// The lines that changed, each from its first to its last changed cell.
void Flush() {
  for (unsigned y = 0; y < g_height; ++y) {
    if (g_dirtyFrom[y] >= g_dirtyTo[y])
      continue;
    COORD size = {static_cast<SHORT>(MAX_COLUMNS), 1};
    COORD from = {static_cast<SHORT>(g_dirtyFrom[y]), 0};
    SMALL_RECT region = {static_cast<SHORT>(g_dirtyFrom[y]), static_cast<SHORT>(y),
                         static_cast<SHORT>(g_dirtyTo[y] - 1), static_cast<SHORT>(y)};
    WriteConsoleOutputW(g_screen, g_cells[y], size, from, &region);
    g_dirtyFrom[y] = g_dirtyTo[y] = 0;
  }
}

// From any thread, once per entering. Makes the user's buffer active again;
// the handles are closed by TerminalLeave, the only caller that goes on.
void Restore() {
  if (InterlockedExchange(&g_entered, 0) == 0)
    return;
  SetConsoleActiveScreenBuffer(g_user);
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

void CloseScreen() {
  if (g_screen != INVALID_HANDLE_VALUE)
    CloseHandle(g_screen);
  if (g_user != INVALID_HANDLE_VALUE)
    CloseHandle(g_user);
  g_screen = g_user = INVALID_HANDLE_VALUE;
}

} // namespace

void TerminalRestoreFromControl() { Restore(); }

bool TerminalTakesOutput(const char *text, size_t length) {
  if (g_entered == 0)
    return false;
  AcquireSRWLockExclusive(&g_drawLock);
  Read(text, length);
  Flush();
  ReleaseSRWLockExclusive(&g_drawLock);
  return true;
}

bool TerminalIsScreen() {
  DWORD mode;
  return GetConsoleMode(Output(), &mode) != 0;
}

const char *TerminalCannotDraw() { return nullptr; }

bool TerminalSize(unsigned *columns, unsigned *lines) {
  return WindowSize(g_entered != 0 ? g_screen : Output(), columns, lines);
}

bool TerminalEnter() {
  if (g_entered != 0)
    return true;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Output(), &info))
    return false;
  // The user's buffer by a handle of its own: the standard handle may
  // follow whichever buffer is active (Wine's does).
  g_user = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  g_screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (g_user == INVALID_HANDLE_VALUE || g_screen == INVALID_HANDLE_VALUE) {
    CloseScreen();
    return false;
  }
  InstallHandlers();
  OutFlush();
  AcquireSRWLockExclusive(&g_drawLock);
  g_userAttributes = info.wAttributes;
  g_x = g_y = 0;
  g_bold = g_reverse = false;
  g_parse = Parse::TEXT;
  g_utf8Want = 0;
  CONSOLE_CURSOR_INFO cursor = {25, FALSE};
  SetConsoleCursorInfo(g_screen, &cursor);
  // As large as the user's window.
  unsigned columns = 0, lines = 0;
  WindowSize(Output(), &columns, &lines);
  Resize(columns, lines);
  Flush();
  ReleaseSRWLockExclusive(&g_drawLock);
  if (!SetConsoleActiveScreenBuffer(g_screen)) {
    CloseScreen();
    return false;
  }
  InterlockedExchange(&g_entered, 1);
  g_changed = true;
  WindowSize(g_screen, &g_columns, &g_lines);
  return true;
}

void TerminalLeave() {
  if (g_entered == 0 && g_screen == INVALID_HANDLE_VALUE)
    return;
  OutFlush();
  Restore();
  AcquireSRWLockExclusive(&g_drawLock);
  CloseScreen();
  ReleaseSRWLockExclusive(&g_drawLock);
}

bool TerminalChanged() {
  unsigned columns, lines;
  if (g_entered != 0 && WindowSize(g_screen, &columns, &lines) &&
      (columns != g_columns || lines != g_lines)) {
    g_columns = columns;
    g_lines = lines;
    AcquireSRWLockExclusive(&g_drawLock);
    Resize(columns, lines);
    Flush();
    ReleaseSRWLockExclusive(&g_drawLock);
    g_changed = true;
  }
  bool changed = g_changed;
  g_changed = false;
  return changed;
}

bool TerminalShowing() { return g_entered != 0; }
