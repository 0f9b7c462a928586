// Libraries through LoadLibraryExW. A bare name is tried in the directory of
// the executable and in the install's library folder beside it, then left to
// Windows' own DLL search. A library found or given with a folder is loaded
// by its full path with the altered search order, so that the DLLs it
// imports are looked for in its own folder first: a vendor's driver often
// comes as several DLLs in one folder, which need not be the current one.
// Paths are UTF-8. The error codes are GetLastError's as they are (126, 127,
// 193 among them; 206 for a name too long).
#include "platform/library.h"

#include "platform/common/library_places.h"
#include "platform/diagnostic.h"
#include "platform/win32/text.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {
thread_local unsigned long t_lastError = 0;

// The system's text for an error code, as a note for the user. Some texts have
// inserts ("%1 is not a valid Win32 application."): %1 is the library, and
// any other is left out.
void ReportLoadError(const char *path, DWORD code) {
  char text[512];
  SystemMessage(code, text, sizeof text);
  char filled[1024];
  size_t length = 0;
  for (const char *p = text; *p != '\0' && length + 1 < sizeof filled; ++p) {
    if (p[0] != '%' || p[1] < '1' || p[1] > '9') {
      filled[length++] = *p;
      continue;
    }
    unsigned insert = 0;
    while (p[1] >= '0' && p[1] <= '9')
      insert = insert * 10 + static_cast<unsigned>(*++p - '0');
    for (const char *q = path; insert == 1 && *q != '\0' && length + 1 < sizeof filled; ++q)
      filled[length++] = *q;
  }
  filled[length] = '\0';
  Diagnostic("%s: error %lu%s%s", path, static_cast<unsigned long>(code), length > 0 ? ": " : "",
             filled);
}

// A bare name has no folder and no drive in it.
bool Bare(const char *path) {
  return strchr(path, '\\') == nullptr && strchr(path, '/') == nullptr &&
         strchr(path, ':') == nullptr;
}

bool Exists(const char *path) {
  wchar_t wide[WIDE_PATH_CHARS];
  return WideFromUtf8(path, wide, WIDE_PATH_CHARS) &&
         GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

// The library file in one of the program's own places, if one holds it;
// otherwise the name as given.
const char *Located(const char *path, char *candidate, size_t size) {
  wchar_t module[WIDE_PATH_CHARS];
  DWORD n = GetModuleFileNameW(nullptr, module, WIDE_PATH_CHARS);
  char executable[WIDE_PATH_CHARS * 3];
  if (!Bare(path) || n == 0 || n >= WIDE_PATH_CHARS)
    return path;
  Utf8FromWide(module, n, executable, sizeof executable);
  for (unsigned place = 0; place < LIBRARY_PLACES; ++place)
    if (LibraryPlace(executable, '\\', place, path, candidate, size) && Exists(candidate))
      return candidate;
  return path;
}

// Whether a name in the path is longer than a file name can be.
bool NameTooLong(const wchar_t *path) {
  size_t name = 0;
  for (const wchar_t *p = path; *p != L'\0'; ++p) {
    name = *p == L'\\' || *p == L'/' || *p == L':' ? 0 : name + 1;
    if (name > 255)
      return true;
  }
  return false;
}

// Loads the file: a bare name by the system's search, a path by its full
// path, its folder searched first for what it imports. 0 or the error.
HMODULE Load(const char *file) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!WideFromUtf8(file, wide, WIDE_PATH_CHARS) || NameTooLong(wide)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  if (Bare(file))
    return LoadLibraryW(wide);
  // The altered search wants a full path; a relative one is taken from the
  // current folder.
  wchar_t full[WIDE_PATH_CHARS];
  DWORD n = GetFullPathNameW(wide, WIDE_PATH_CHARS, full, nullptr);
  if (n == 0)
    return nullptr;
  if (n >= WIDE_PATH_CHARS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
} // namespace

const char LIBRARY_SUFFIX[] = ".dll";

LibraryHandle LibraryLoad(const char *path) {
  if (path[0] == '\0') {
    t_lastError = LIB_ERROR_NOT_FOUND;
    return nullptr;
  }
  // No message box for a library that cannot be loaded: the code says it.
  DWORD oldMode;
  BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  char candidate[WIDE_PATH_CHARS * 3];
  HMODULE module = Load(Located(path, candidate, sizeof candidate));
  DWORD code = GetLastError();
  if (modeSet)
    SetThreadErrorMode(oldMode, nullptr);
  if (module == nullptr) {
    t_lastError = code;
    ReportLoadError(path, code);
  }
  return reinterpret_cast<LibraryHandle>(module);
}

void *LibrarySymbol(LibraryHandle library, const char *name) {
  FARPROC entry = GetProcAddress(static_cast<HMODULE>(library), name);
  if (entry == nullptr)
    t_lastError = GetLastError();
  return reinterpret_cast<void *>(entry);
}

void LibraryRelease(LibraryHandle library) {
  if (library != nullptr)
    FreeLibrary(static_cast<HMODULE>(library));
}

unsigned long LibraryLastError() { return t_lastError; }

#if defined(__i386__)
// 32-bit driver libraries come as __stdcall (the callee pops its argument)
// or __cdecl (the caller pops it). zr_call_entry pushes the argument, calls,
// and then sets the stack pointer back from its frame pointer, which both
// conventions preserve: whatever the callee popped, the stack is as before.
// The call is made on a 16-byte aligned stack.
extern "C" uint32_t zr_call_entry(void *entry, uintptr_t argument);
asm(".text\n"
    ".globl _zr_call_entry\n"
    ".def _zr_call_entry; .scl 2; .type 32; .endef\n"
    "_zr_call_entry:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  subl $12, %esp\n"
    "  pushl 12(%ebp)\n"
    "  calll *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

uint32_t LibraryCall(void *entry, uintptr_t argument) { return zr_call_entry(entry, argument); }
#else
// 64-bit Windows has one calling convention.
uint32_t LibraryCall(void *entry, uintptr_t argument) {
  return reinterpret_cast<uint32_t (*)(uintptr_t)>(entry)(argument);
}
#endif
