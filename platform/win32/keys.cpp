// Console keys through the C runtime's _kbhit/_getch.
//
// On a console, _getch reads without echo and gives an extended key as 0 or
// 0xE0 and then its code; while KeyRead reads, the console's processed input
// is off, so Ctrl+C is read as code 3. At other times Ctrl+C (and Ctrl+Break,
// closing the console window, log-off, shut-down) reach the control handler
// of interrupt.cpp.
//
// When standard input is not a console (a pipe, a file) every byte is one
// key and the end of the input reads as Esc, as in the POSIX build.
//
// Wine: _kbhit sees no key until the console input has been read or peeked
// once; KeysInit peeks it, which is harmless on Windows. Wine's _kbhit counts
// only keys that give a character, not the arrows and the keys above them,
// which _getch reads as extended keys all the same: KeyHit looks for those
// itself.
#include "platform/keys.h"

#include <conio.h>
#include <windows.h>

#include "platform/output.h"
#include "platform/win32/interrupt_internal.h"

namespace {

bool g_initialized = false;
HANDLE g_input = INVALID_HANDLE_VALUE;
bool g_console = false;  // standard input is a console
DWORD g_savedInputMode = 0; // while KeyRead has processed input off
volatile LONG g_inputModeChanged = 0;

// Takes away console input records that give no key: key releases, mouse,
// focus and size events, and modifier keys pressed alone. They would
// otherwise keep the input handle signalled.
void DropNonKeys() {
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!PeekConsoleInputA(g_input, &record, 1, &count) || count == 0)
      return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      WORD key = record.Event.KeyEvent.wVirtualKeyCode;
      bool modifier = key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU ||
                      key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL ||
                      key == VK_LWIN || key == VK_RWIN || key == VK_APPS;
      if (!modifier)
        return;
    }
    ReadConsoleInputA(g_input, &record, 1, &count);
  }
}

// A key _getch reads as an extended key without a character: the arrows,
// Home, End, PgUp, PgDn, Ins, Del and F1-F12.
bool ExtendedKeyCode(WORD key) {
  return (key >= VK_PRIOR && key <= VK_DOWN) || key == VK_INSERT || key == VK_DELETE ||
         (key >= VK_F1 && key <= VK_F12);
}

// Whether a key waits on the console: one _kbhit counts, or, first in the
// input once the records that give none are gone, an extended key.
bool ConsoleKeyWaits() {
  if (_kbhit())
    return true;
  DropNonKeys();
  INPUT_RECORD record;
  DWORD count = 0;
  return PeekConsoleInputA(g_input, &record, 1, &count) && count == 1 &&
         record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
         ExtendedKeyCode(record.Event.KeyEvent.wVirtualKeyCode);
}

// --- non-console input -----------------------------------------------------
//
// A pipe or a file cannot be asked without blocking whether a byte waits
// (PeekNamedPipe works on Windows' pipes but not on every pipe Wine hands
// over), so a thread of its own reads standard input ahead into a ring and
// sets g_available while bytes wait or the input has ended.

CRITICAL_SECTION g_lock;
unsigned char g_ring[4096];
DWORD g_ringHead = 0;
DWORD g_ringCount = 0;
bool g_endOfInput = false;       // end of input or a read error; stays
HANDLE g_available = nullptr;    // manual-reset: a byte waits, or the end
HANDLE g_room = nullptr;         // auto-reset: the ring has room again

DWORD WINAPI ReadAhead(void *) {
  unsigned char chunk[sizeof g_ring];
  for (;;) {
    EnterCriticalSection(&g_lock);
    DWORD room = sizeof g_ring - g_ringCount;
    LeaveCriticalSection(&g_lock);
    if (room == 0) {
      WaitForSingleObject(g_room, INFINITE);
      continue;
    }
    DWORD got = 0;
    bool read = ReadFile(g_input, chunk, room, &got, nullptr) && got > 0;
    EnterCriticalSection(&g_lock);
    for (DWORD i = 0; i < got; ++i)
      g_ring[(g_ringHead + g_ringCount + i) % sizeof g_ring] = chunk[i];
    g_ringCount += got;
    if (!read)
      g_endOfInput = true;
    SetEvent(g_available);
    LeaveCriticalSection(&g_lock);
    if (!read)
      return 0;
  }
}

bool InputReady() { return WaitForSingleObject(g_available, 0) == WAIT_OBJECT_0; }

// The next byte, waiting for it; -1 at the end of input.
int NextByte() {
  WaitForSingleObject(g_available, INFINITE);
  EnterCriticalSection(&g_lock);
  int byte = -1;
  if (g_ringCount > 0) {
    byte = g_ring[g_ringHead];
    g_ringHead = (g_ringHead + 1) % sizeof g_ring;
    --g_ringCount;
    SetEvent(g_room);
  }
  if (g_ringCount == 0 && !g_endOfInput)
    ResetEvent(g_available);
  LeaveCriticalSection(&g_lock);
  return byte;
}

void StartReadAhead() {
  InitializeCriticalSection(&g_lock);
  g_available = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_room = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = g_available != nullptr && g_room != nullptr
                      ? CreateThread(nullptr, 0, ReadAhead, nullptr, 0, nullptr)
                      : nullptr;
  if (thread != nullptr) {
    CloseHandle(thread);
  } else {
    // No thread: no input either. Every key is the end's Esc.
    g_endOfInput = true;
    if (g_available != nullptr)
      SetEvent(g_available);
  }
}

} // namespace

void KeysInit() {
  if (g_initialized)
    return;
  g_initialized = true;
  InterruptInstall();
  g_input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  g_console = g_input != nullptr && g_input != INVALID_HANDLE_VALUE &&
              GetConsoleMode(g_input, &mode);
  if (g_console) {
    INPUT_RECORD record;
    DWORD count;
    PeekConsoleInputA(g_input, &record, 1, &count);
  } else {
    StartReadAhead();
  }
}

bool KeyHit() {
  OutFlush();
  KeysInit();
  if (g_console)
    return ConsoleKeyWaits();
  return InputReady();
}

// Ctrl+C is a key from before the prompt shows until the key is read:
// processed input off, as Windows' _getch has it while it reads (Wine's does
// not, and its console sends a control event all the same: see
// KeysTakeControlC). Once off, it stays off until the read has its key.
void ControlKeysAsKeys() {
  if (g_inputModeChanged != 0)
    return;
  DWORD mode = 0;
  if (!_kbhit() && GetConsoleMode(g_input, &mode) && (mode & ENABLE_PROCESSED_INPUT) != 0 &&
      SetConsoleMode(g_input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT))) {
    g_savedInputMode = mode;
    InterlockedExchange(&g_inputModeChanged, 1);
  }
}

void KeyPromptBegins() {
  KeysInit();
  if (g_console)
    ControlKeysAsKeys();
}

int KeyRead() {
  KeysInit();
  if (g_console) {
    ControlKeysAsKeys();
    OutFlush();
    int key = _getch();
    if (InterlockedExchange(&g_inputModeChanged, 0) != 0)
      SetConsoleMode(g_input, g_savedInputMode);
    return key;
  }
  OutFlush();
  int byte = NextByte();
  return byte < 0 ? KEY_ESC : byte;
}

bool KeysEnded() {
  if (g_console || g_available == nullptr)
    return !g_console && g_endOfInput;
  EnterCriticalSection(&g_lock);
  bool ended = g_endOfInput && g_ringCount == 0;
  LeaveCriticalSection(&g_lock);
  return ended;
}

bool KeyWait(EventHandle event, uint32_t timeoutMs) {
  if (KeyHit())
    return true;
  DWORD start = GetTickCount();
  HANDLE interrupt = InterruptWakeEvent();
  HANDLE handles[3];  // interrupt, the event, the input
  DWORD count = 0;
  if (interrupt != nullptr)
    handles[count++] = interrupt;
  if (event != NO_EVENT)
    handles[count++] = reinterpret_cast<HANDLE>(event);
  DWORD eventIndex = count - 1;  // meaningful only with an event
  handles[count++] = g_console ? g_input : g_available;
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs)
      return false;
    DWORD wait = timeoutMs - elapsed;
    DWORD r = WaitForMultipleObjects(count, handles, FALSE, wait);
    if (r == WAIT_FAILED)
      return KeyHit();
    // Done, whatever GetTickCount says: it moves in steps of the system's
    // timer tick (15.6 ms), so a short wait would otherwise be waited again.
    if (r == WAIT_TIMEOUT)
      return false;
    if (r < WAIT_OBJECT_0 + count) {
      HANDLE which = handles[r - WAIT_OBJECT_0];
      if (which == interrupt)
        return false;  // the caller asks InterruptRequested
      if (event != NO_EVENT && r - WAIT_OBJECT_0 == eventIndex)
        return KeyHit();  // the wait took the signal (auto-reset)
      if (!g_console)
        return true;  // a byte, or the end of the input
      // Console input: a key, or records that give none.
      if (ConsoleKeyWaits())
        return true;
      continue;
    }
  }
}

bool KeysTakeControlC() {
  if (g_inputModeChanged == 0)
    return false;
  INPUT_RECORD key[2] = {};
  for (int i = 0; i < 2; ++i) {
    key[i].EventType = KEY_EVENT;
    key[i].Event.KeyEvent.bKeyDown = i == 0;
    key[i].Event.KeyEvent.wRepeatCount = 1;
    key[i].Event.KeyEvent.wVirtualKeyCode = 'C';
    key[i].Event.KeyEvent.wVirtualScanCode = 0x2E; // the C key's
    key[i].Event.KeyEvent.uChar.UnicodeChar = 3;
    key[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  }
  DWORD written = 0;
  return WriteConsoleInputW(g_input, key, 2, &written) && written == 2;
}

// The console's input mode is changed only while KeyRead reads (and inside
// _getch, which restores it itself).
void KeysRestore() {
  if (InterlockedExchange(&g_inputModeChanged, 0) != 0)
    SetConsoleMode(g_input, g_savedInputMode);
}
