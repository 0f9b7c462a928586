// Checks of the Windows platform services, run under Wine by CTest. Each
// command prints "ok: ..." for every check that holds and "FAIL: ..." for
// every one that does not, and exits with 1 when any failed.
//
//   win_probe library     load errors 126, 193, 127, and a good load
//   win_probe registry    values of the key that tests/windows/probe.reg sets
//   win_probe event       wait, time-out, auto-reset, a driver's hold
//   win_probe thread      a started thread runs, with a 1 MiB stack or more
//   win_probe call        many calls into qzsim.dll (__stdcall) and
//                         scripted.dll (__cdecl): the stack stays whole
//   win_probe call-naive  the same for __stdcall through a plain C call, to
//                         show that the check sees the damage: prints
//                         "stack damaged" and exits with 3
//   win_probe unload-open qzsim.dll released while open (its timer thread
//                         running): the release returns, and the library
//                         loaded again still opens and closes
//   win_probe keys N      reads N keys and prints each code as "key N"
//   win_probe keywait     KeyWait: time-out, event, a key ("k", sent once
//                         "send k" shows); with "end", then the end of a
//                         piped input; with "arrow", then Down on a console
//                         ("send Down")
//   win_probe terminal    standard output a console (its report on standard
//                         error): its size, the full screen entered as a
//                         screen buffer of its own, VT text drawn there, and
//                         left with the user's buffer shown, also by a child
//                         that ends without leaving, aborts or crashes in it
//   win_probe terminal-none  standard output no console: no screen
//   win_probe library-path   the C library's zr_library_path with a folder
//                         and a path given with '/': '\\' throughout
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <windows.h>

#include "protocol/objects.h"
#include "interfaces/driver_api.h"
#include "platform/event.h"
#include "platform/keys.h"
#include "platform/library.h"
#include "platform/output.h"
#include "platform/registry.h"
#include "platform/sleep.h"
#include "platform/terminal.h"
#include "platform/thread.h"
// windows.h defines interface as struct (for COM), which a field of
// zr_open_params is named.
#undef interface
extern "C" {
#include "zoruda2.h"
}

namespace {

int g_failures = 0;
FILE *g_report = stdout;

void Check(bool holds, const char *what) {
  fprintf(g_report, "%s: %s\n", holds ? "ok" : "FAIL", what);
  fflush(g_report);
  if (!holds)
    ++g_failures;
}

void CheckCode(unsigned long got, unsigned long want, const char *what) {
  char text[256];
  snprintf(text, sizeof text, "%s (code %lu, want %lu)", what, got, want);
  Check(got == want, text);
}

int Library() {
  Check(LibraryLoad("zr_no_such_library.dll") == nullptr, "missing library not loaded");
  CheckCode(LibraryLastError(), LIB_ERROR_NOT_FOUND, "missing library");
  Check(LibraryLoad("not_a_library.dll") == nullptr, "text file not loaded");
  CheckCode(LibraryLastError(), LIB_ERROR_BAD_FORMAT, "text file");
  LibraryHandle qzsim = LibraryLoad("qzsim.dll");
  Check(qzsim != nullptr, "qzsim.dll loads by its bare name from the program's directory");
  if (qzsim != nullptr) {
    for (const char *name : {"QZSETEVENT", "QZWROBJECT", "QZRDOBJECT"})
      Check(LibrarySymbol(qzsim, name) != nullptr, name);
    Check(LibrarySymbol(qzsim, "QZWROBJECT@4") == nullptr, "no decorated name exported");
    CheckCode(LibraryLastError(), LIB_ERROR_PROC_NOT_FOUND, "missing entry point");
    LibraryRelease(qzsim);
  }
  Check(strcmp(LIBRARY_SUFFIX, ".dll") == 0, "library suffix .dll");
  return g_failures;
}

int Registry() {
  RegistryKey key = RegistryOpenKey("SOFTWARE\\Orvento\\Quazel\\Interfaces\\zrprobe");
  Check(key != NO_REGISTRY_KEY, "key opens");
  if (key == NO_REGISTRY_KEY)
    return g_failures;
  uint8_t buffer[64];
  uint32_t size = sizeof buffer;
  Check(RegistryQueryValue(key, "Dll", buffer, &size) && size == 10 &&
            memcmp(buffer, "probe.dll", 10) == 0,
        "Dll: the text and its zero byte");
  size = sizeof buffer;
  Check(RegistryQueryValue(key, "channelsi9141count", buffer, &size) && size == 4 &&
            memcmp(buffer, "1\0\0\0", 4) == 0,
        "ChannelsI9141Count dword:00000031, the name in another case");
  uint32_t type = 0;
  size = sizeof buffer;
  Check(RegistryQueryValue(key, "Dll", buffer, &size, &type) && type == REGISTRY_TEXT,
        "Dll is a REG_SZ");
  size = sizeof buffer;
  Check(RegistryQueryValue(key, "ChannelsI9141Count", buffer, &size, &type) &&
            type == REGISTRY_DWORD,
        "ChannelsI9141Count is a REG_DWORD");
  size = sizeof buffer;
  Check(RegistryQueryValue(key, "DllExpand", buffer, &size, &type) &&
            type == REGISTRY_EXPANDABLE_TEXT && size == 20 &&
            memcmp(buffer, "%ZR_PROBE_NAME%.dll", 20) == 0,
        "an expandable text, as stored");
  SetEnvironmentVariableA("ZR_PROBE_NAME", "probe");
  char expanded[16];
  const char *stored = reinterpret_cast<const char *>(buffer);
  Check(RegistryExpandText(stored, expanded, sizeof expanded) && strcmp(expanded, "probe.dll") == 0,
        "expanded: probe.dll");
  Check(!RegistryExpandText(stored, expanded, 9), "no room for the expanded text: fails");
  char unknown[64];
  Check(RegistryExpandText("%ZR_NO_SUCH_NAME%\\a.dll", unknown, sizeof unknown) &&
            strcmp(unknown, "%ZR_NO_SUCH_NAME%\\a.dll") == 0,
        "an unknown name stays as written");
  size = 4;
  Check(!RegistryQueryValue(key, "Dll", buffer, &size), "a value longer than the buffer fails");
  size = sizeof buffer;
  Check(!RegistryQueryValue(key, "Missing", buffer, &size), "a missing value fails");
  RegistryCloseKey(key);
  Check(RegistryOpenKey("SOFTWARE\\Orvento\\Quazel\\Interfaces\\zr-no-such") == NO_REGISTRY_KEY,
        "a missing key does not open");
  return g_failures;
}

EventHandle g_event = NO_EVENT;
volatile LONG g_threadRan = 0;
volatile SIZE_T g_reserved = 0;

void SetLater() {
  // The stack reserved for this thread: from the allocation base up to the
  // end of the region holding a local.
  MEMORY_BASIC_INFORMATION info;
  int local = 0;
  VirtualQuery(&local, &info, sizeof info);
  g_reserved = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize -
               reinterpret_cast<uintptr_t>(info.AllocationBase);
  Sleep(50);
  InterlockedExchange(&g_threadRan, 1);
  EventSet(g_event);
}

int Event() {
  g_event = EventCreate();
  Check(g_event != NO_EVENT, "event created");
  DWORD start = GetTickCount();
  Check(!EventWait(g_event, 100), "a wait on a fresh event times out");
  Check(GetTickCount() - start >= 80, "after about the time-out");
  Check(ThreadStart(SetLater), "thread started");
  Check(EventWait(g_event, 5000), "woken by the thread's signal");
  Check(!EventWait(g_event, 20), "the wake-up took the signal (auto-reset)");
  EventSet(g_event);
  EventSet(g_event);
  Check(EventWait(g_event, 0) && !EventWait(g_event, 0), "two signals make one wake-up");

  DriverEvent held = DriverEventHold(g_event);
  Check(held != NO_DRIVER_EVENT, "a driver holds the event");
  DriverEventSignal(held);
  Check(EventWait(g_event, 1000), "the driver's signal wakes the program");
  EventClose(g_event);
  DriverEventSignal(held);  // the program's handle is gone, the driver's is not
  DriverEventRelease(held);
  Check(DriverEventHold(-1) == NO_DRIVER_EVENT && DriverEventHold(0) == NO_DRIVER_EVENT,
        "no hold on -1 or 0");
  Check(DriverEventHold(0x7ffffff0) == NO_DRIVER_EVENT, "no hold on a handle that is none");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  Check(DriverEventHold(reinterpret_cast<intptr_t>(mutex)) == NO_DRIVER_EVENT,
        "no hold on a handle of another kind (a mutex)");
  CloseHandle(mutex);
  return g_failures;
}

int Thread() {
  g_event = EventCreate();
  Check(ThreadStart(SetLater), "thread started");
  Check(EventWait(g_event, 5000) && g_threadRan == 1, "thread ran");
  char text[96];
  snprintf(text, sizeof text, "stack reservation %lu KiB, at least 1024",
           static_cast<unsigned long>(g_reserved / 1024));
  Check(g_reserved >= 1024 * 1024, text);
  EventClose(g_event);
  return g_failures;
}

// Calls an entry point many times with its argument (a null object: every
// driver answers it with status 6) and checks values that the compiler
// keeps on the stack: a stack pointer left off by the call moves them.
using Caller = uint32_t (*)(void *entry, uintptr_t argument);

uint32_t NaiveCall(void *entry, uintptr_t argument) {
  return reinterpret_cast<uint32_t (*)(uintptr_t)>(entry)(argument);
}

__attribute__((noinline)) bool StackIntact(Caller call, void *entry) {
  volatile uint32_t canary[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  for (int i = 0; i < 100000; ++i) {
    if (call(entry, 0) != 6)
      return false;
    if (canary[0] != 0x11111111 || canary[1] != 0x22222222 || canary[2] != 0x33333333 ||
        canary[3] != 0x44444444) {
      // The frame is not to be trusted any more: report and end here.
      printf("stack damaged after %d calls\n", i + 1);
      fflush(stdout);
      ExitProcess(3);
    }
  }
  return true;
}

int Call(bool naive) {
  for (const char *name : {"qzsim.dll", "scripted.dll"}) {
    LibraryHandle library = LibraryLoad(name);
    void *write = library != nullptr ? LibrarySymbol(library, "QZWROBJECT") : nullptr;
    char text[128];
    snprintf(text, sizeof text, "%s: 100000 calls, stack intact", name);
    Check(write != nullptr && StackIntact(naive ? NaiveCall : LibraryCall, write), text);
    LibraryRelease(library);
    if (naive)
      break;  // only qzsim.dll's __stdcall differs from a plain C call
  }
  return g_failures;
}

// Writes one request to a loaded driver; its status.
uint32_t Write(LibraryHandle library, const uint8_t *request) {
  return LibraryCall(LibrarySymbol(library, "QZWROBJECT"), reinterpret_cast<uintptr_t>(request));
}

int UnloadOpen() {
  uint8_t request[OBJECT_BUFFER_SIZE];
  LibraryHandle first = LibraryLoad("qzsim.dll");
  Check(first != nullptr, "qzsim.dll loads");
  if (first == nullptr)
    return g_failures;
  BuildOpenRequest(request, 0, "CL21", "");
  CheckCode(Write(first, request), QZ_OK, "open");
  DWORD start = GetTickCount();
  LibraryRelease(first);  // no close request: its timer thread still runs
  Check(GetTickCount() - start < 2000, "release without a close returns");
  LibraryHandle again = LibraryLoad("qzsim.dll");
  Check(again != nullptr, "qzsim.dll loads again");
  if (again != nullptr) {
    BuildCloseRequest(request);
    CheckCode(Write(again, request), QZ_OK, "close of the interface left open");
    BuildOpenRequest(request, 0, "CL21", "");
    CheckCode(Write(again, request), QZ_OK, "open again");
    BuildCloseRequest(request);
    CheckCode(Write(again, request), QZ_OK, "close");
    LibraryRelease(again);
  }
  return g_failures;
}

int Keys(int count) {
  OutInit();
  KeysInit();
  for (int i = 0; i < count; ++i) {
    int code = KeyRead();
    char line[32];
    snprintf(line, sizeof line, "key %d\n", code);
    OutText(line);
    OutFlush();
  }
  KeysRestore();
  return 0;
}

void SetSoon() {
  Sleep(50);
  EventSet(g_event);
}

int KeyWaitChecks(bool toTheEnd, bool arrow) {
  KeysInit();
  g_event = EventCreate();
  DWORD start = GetTickCount();
  Check(!KeyWait(g_event, 150), "no key, no signal: false");
  Check(GetTickCount() - start >= 120, "after about the time-out");
  Check(ThreadStart(SetSoon), "thread started");
  start = GetTickCount();
  Check(!KeyWait(g_event, 10000), "the event's signal: false");
  Check(GetTickCount() - start < 5000, "at the signal, well before the time-out");
  Check(!EventWait(g_event, 0), "the wait took the signal");
  printf("send k\n");
  fflush(stdout);
  Check(KeyWait(g_event, 20000), "a key: true");
  Check(KeyHit(), "the key still waits");
  Check(KeyRead() == 'k', "and reads as k");
  if (arrow) {
    printf("send Down\n");
    fflush(stdout);
    Check(KeyWait(g_event, 20000), "an arrow key: true");
    Check(KeyHit(), "the arrow still waits");
    int first = KeyRead();
    Check(first == KEY_EXTENDED && KeyRead() == 80, "and reads as 0xE0 80");
  }
  if (toTheEnd) {
    printf("close the input\n");
    fflush(stdout);
    Check(KeyWait(g_event, 20000), "the end of the input: true");
    Check(KeyRead() == KEY_ESC && KeyRead() == KEY_ESC, "and reads as Esc, again and again");
  }
  EventClose(g_event);
  return g_failures;
}

DWORD OutputMode() {
  DWORD mode = 0;
  GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  return mode;
}

// This probe again with the command, on the same console; its exit code.
DWORD RunChild(const char *command) {
  char self[MAX_PATH], line[MAX_PATH + 64];
  GetModuleFileNameA(nullptr, self, sizeof self);
  snprintf(line, sizeof line, "\"%s\" %s", self, command);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
    return 0xFFFFFFFF;
  WaitForSingleObject(child.hProcess, 30000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return code;
}

// zr_library_path names the library with one kind of separator, the
// system's, whichever the caller used.
int LibraryPath() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  char *folder = strrchr(self, '\\');
  Check(n > 0 && folder != nullptr, "the probe's folder");
  if (folder == nullptr)
    return g_failures;
  *folder = '\0';
  for (char *p = self; (p = strchr(p, '\\')) != nullptr; ++p)
    *p = '/';
  char path[MAX_PATH + 16];
  snprintf(path, sizeof path, "%s/qzsim.dll", self);
  struct Case {
    const char *interface, *folder, *what;
  };
  const Case cases[] = {{"qzsim", self, "a bare name in library_folder given with '/'"},
                        {path, nullptr, "a path given with '/'"}};
  for (const Case &c : cases) {
    zr_open_params params{};
    params.interface = c.interface;
    params.library_folder = c.folder;
    params.channel[0] = zr_channel_params{1, 255, 0x00, 0x14, 0xfa, 0};
    bool opened = zr_open(&params) == ZR_OK;
    char resolved[MAX_PATH + 16];
    zr_library_path(resolved, sizeof resolved);
    zr_close();
    char what[160];
    snprintf(what, sizeof what, "%s: %s", c.what, resolved);
    Check(opened && strchr(resolved, '/') == nullptr &&
              strstr(resolved, "\\qzsim.dll") == resolved + strlen(resolved) - 10,
          what);
  }
  return g_failures;
}

// The console's active screen buffer, as a handle of its own.
HANDLE ActiveBuffer() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The characters and attributes of the active buffer at (x, y) on.
void ReadCells(int x, int y, CHAR_INFO *cells, int count) {
  HANDLE active = ActiveBuffer();
  COORD size = {static_cast<SHORT>(count), 1};
  SMALL_RECT region = {static_cast<SHORT>(x), static_cast<SHORT>(y),
                       static_cast<SHORT>(x + count - 1), static_cast<SHORT>(y)};
  if (!ReadConsoleOutputW(active, cells, size, COORD{0, 0}, &region))
    for (int i = 0; i < count; ++i)
      cells[i] = CHAR_INFO{};
  CloseHandle(active);
}

// Whether the active buffer is the user's: a mark written into the active
// one shows in the user's (whatever either scrolled meanwhile).
HANDLE g_usersBuffer = INVALID_HANDLE_VALUE;
bool UsersBufferActive() {
  static wchar_t mark[] = L"mark 0";
  ++mark[5];
  HANDLE active = ActiveBuffer();
  DWORD done = 0;
  WriteConsoleOutputCharacterW(active, mark, 6, COORD{0, 0}, &done);
  CloseHandle(active);
  wchar_t seen[6] = {};
  ReadConsoleOutputCharacterW(g_usersBuffer, seen, 6, COORD{0, 0}, &done);
  return done == 6 && memcmp(seen, mark, sizeof seen) == 0;
}

int TerminalChecks(bool console) {
  g_report = stderr;
  OutInit();
  unsigned columns = 0, lines = 0;
  Check(TerminalIsScreen() == console, console ? "a console" : "no console");
  Check(TerminalSize(&columns, &lines) == console, "a size only on a console");
  if (!console) {
    Check(!TerminalEnter() && !TerminalShowing(), "no full screen");
    return g_failures;
  }
  Check(columns > 0 && lines > 0, "the size is cells");
  g_usersBuffer = ActiveBuffer();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(g_usersBuffer, &info);
  Check(UsersBufferActive(), "the user's screen shown");
  DWORD before = OutputMode();
  Check(TerminalEnter() && TerminalShowing(), "entered");
  Check(!UsersBufferActive(), "a screen buffer of its own is shown");
  unsigned inColumns = 0, inLines = 0;
  Check(TerminalSize(&inColumns, &inLines) && inColumns == columns && inLines == lines,
        "as large as the user's window");
  Check(TerminalChanged() && !TerminalChanged(), "one whole drawing asked for");

  // The VT text of a drawing, drawn through the console's calls: text at the
  // cursor's place, reverse video as the user's colours swapped, bold as the
  // bright foreground, UTF-8 as one cell a character, a sequence cut
  // between two writes.
  const char drawing[] = "\x1b[0m\x1b[H\x1b[2J\x1b[2;3HAB\x1b[0;7mC\x1b[0;1mD\x1b[0m"
                         "\x1b[1;1H\xd0\x96x\x1b[3;5";
  OutWrite(drawing, sizeof drawing - 1);
  OutText("HZ\x1b[0m");
  CHAR_INFO row0[3], row1[6], row2[6];
  ReadCells(0, 0, row0, 3);
  ReadCells(0, 1, row1, 6);
  ReadCells(0, 2, row2, 6);
  WORD normal = info.wAttributes & 0xFF;
  WORD reverse = static_cast<WORD>(((normal & 0x0F) << 4) | ((normal & 0xF0) >> 4));
  Check(row0[0].Char.UnicodeChar == 0x0416 && row0[1].Char.UnicodeChar == L'x' &&
            row0[2].Char.UnicodeChar == L' ',
        "UTF-8: one cell a character, the rest cleared");
  Check(row1[0].Char.UnicodeChar == L' ' && row1[2].Char.UnicodeChar == L'A' &&
            row1[3].Char.UnicodeChar == L'B' && (row1[3].Attributes & 0xFF) == normal,
        "text where the cursor was put, in the user's colours");
  Check(row1[4].Char.UnicodeChar == L'C' && (row1[4].Attributes & 0xFF) == reverse,
        "reverse video: the user's colours swapped");
  Check(row1[5].Char.UnicodeChar == L'D' &&
            (row1[5].Attributes & 0xFF) == (normal | FOREGROUND_INTENSITY),
        "bold: the bright foreground");
  Check(row2[4].Char.UnicodeChar == L'Z', "a sequence cut between two writes");

  TerminalLeave();
  Check(!TerminalShowing() && UsersBufferActive(), "left: the user's screen shown again");
  Check(OutputMode() == before, "left: the console's mode as it was");
  for (const char *way : {"terminal-exit", "terminal-abort", "terminal-crash"}) {
    DWORD code = RunChild(way);
    char what[96];
    snprintf(what, sizeof what, "%s (exit code %lx): the user's screen shown again", way, code);
    Check(code != 0xFFFFFFFF && UsersBufferActive() && OutputMode() == before, what);
  }
  return g_failures;
}

// A child of "terminal": enters the full screen and ends without leaving it.
int TerminalWayOut(const char *way) {
  if (!TerminalEnter())
    return 2;
  if (strcmp(way, "terminal-abort") == 0)
    abort();
  if (strcmp(way, "terminal-crash") == 0) {
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const char *command = argc > 1 ? argv[1] : "";
  int failures;
  if (strcmp(command, "library") == 0)
    failures = Library();
  else if (strcmp(command, "registry") == 0)
    failures = Registry();
  else if (strcmp(command, "event") == 0)
    failures = Event();
  else if (strcmp(command, "thread") == 0)
    failures = Thread();
  else if (strcmp(command, "call") == 0)
    failures = Call(false);
  else if (strcmp(command, "call-naive") == 0)
    failures = Call(true);
  else if (strcmp(command, "unload-open") == 0)
    failures = UnloadOpen();
  else if (strcmp(command, "keywait") == 0)
    failures = KeyWaitChecks(argc > 2 && strcmp(argv[2], "end") == 0,
                             argc > 2 && strcmp(argv[2], "arrow") == 0);
  else if (strcmp(command, "keys") == 0 && argc > 2)
    return Keys(atoi(argv[2]));
  else if (strcmp(command, "library-path") == 0)
    failures = LibraryPath();
  else if (strcmp(command, "terminal") == 0 || strcmp(command, "terminal-none") == 0)
    failures = TerminalChecks(strcmp(command, "terminal") == 0);
  else if (strncmp(command, "terminal-", 9) == 0)
    return TerminalWayOut(command);
  else {
    fprintf(stderr, "usage: win_probe library|registry|event|thread|call|call-naive|unload-open|"
                    "keys N|keywait [end|arrow]|terminal|terminal-none|library-path\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
