// Files through the Win32 API, not the C runtime: no text mode, so a line
// ends with LF alone, as the Linux tools write it. Paths are UTF-8, given to
// the system in UTF-16.
#include "platform/file.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

#include "platform/win32/text.h"

namespace {

void Reason(char *reason, DWORD code) {
  SystemMessage(code, reason, FILE_REASON_SIZE);
  size_t n = strlen(reason);
  while (n > 0 && reason[n - 1] == '.')
    reason[--n] = '\0';
  if (n == 0)
    snprintf(reason, FILE_REASON_SIZE, "error %lu", static_cast<unsigned long>(code));
}

// CreateFileW on a UTF-8 path; a path too long to convert fails as the
// system's own too long name does.
HANDLE Create(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!WideFromUtf8(path, wide, WIDE_PATH_CHARS)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
}

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

} // namespace

FileHandle FileOpenForWriting(const char *path, bool append, uint64_t *size, char *reason) {
  HANDLE h = Create(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    Reason(reason, GetLastError());
    return NO_FILE;
  }
  LARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  if (append && !SetFilePointerEx(h, zero, &end, FILE_END)) {
    Reason(reason, GetLastError());
    CloseHandle(h);
    return NO_FILE;
  }
  *size = static_cast<uint64_t>(end.QuadPart);
  return reinterpret_cast<FileHandle>(h);
}

FileHandle FileCreateNew(const char *path, bool *exists, char *reason) {
  HANDLE h = Create(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL);
  DWORD error = GetLastError();
  *exists = h == INVALID_HANDLE_VALUE && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
  if (h == INVALID_HANDLE_VALUE) {
    Reason(reason, error);
    return NO_FILE;
  }
  return reinterpret_cast<FileHandle>(h);
}

namespace {

// The volume and the file's index on it: one file, whatever name reaches it.
bool Identify(const char *path, BY_HANDLE_FILE_INFORMATION *info) {
  HANDLE h = Create(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

} // namespace

bool FilesSame(const char *a, const char *b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return Identify(a, &ia) && Identify(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

size_t FileWrite(FileHandle file, const char *bytes, size_t count, char *reason) {
  size_t done = 0;
  while (done < count) {
    DWORD chunk = count - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count - done);
    DWORD written = 0;
    BOOL ok = WriteFile(Handle(file), bytes + done, chunk, &written, nullptr);
    if (!ok || written == 0) {
      Reason(reason, ok ? ERROR_WRITE_FAULT : GetLastError());
      break;
    }
    done += written;
  }
  return done;
}

bool FileTruncate(FileHandle file, uint64_t size, char *reason) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle(file))) {
    Reason(reason, GetLastError());
    return false;
  }
  return true;
}

bool FileClose(FileHandle file, char *reason) {
  if (!CloseHandle(Handle(file))) {
    Reason(reason, GetLastError());
    return false;
  }
  return true;
}
