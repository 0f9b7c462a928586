/*
 * Reads files through Win32 handles for a caller that opens a file, reads it in pieces, rewinds
 * it, stamps it and closes it. Opening sorts failures into missing, denied, directory, not regular
 * or failed, and a failing call keeps the system's error code per thread for ReadFileLastError.
 */
#include "platform/file_read.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace {
// Per thread, so one thread's failure never overwrites the code another thread is about to read.
thread_local unsigned long g_lastError;
} // namespace

// The path is UTF-8, given to the system in UTF-16.
ReadFileOpenResult ReadFileOpen(const char *path, ReadFileHandle *handle) {
  *handle = NO_READ_FILE;
  wchar_t wide[WIDE_PATH_CHARS];
  if (!WideFromUtf8(path, wide, WIDE_PATH_CHARS)) {
    g_lastError = ERROR_FILENAME_EXCED_RANGE;
    return READ_FILE_FAILED;
  }
  // Attributes first, so that a missing path or a directory is told apart before any open is
  // tried.
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    g_lastError = error;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH)
      return READ_FILE_MISSING;
    return error == ERROR_ACCESS_DENIED ? READ_FILE_DENIED : READ_FILE_FAILED;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return READ_FILE_DIRECTORY;
  HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    g_lastError = error;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return READ_FILE_MISSING;
    return error == ERROR_ACCESS_DENIED ? READ_FILE_DENIED : READ_FILE_FAILED;
  }
  // A device, pipe or console opens too; only a disk file counts as regular.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return READ_FILE_NOT_REGULAR;
  }
  *handle = reinterpret_cast<ReadFileHandle>(file);
  return READ_FILE_OPENED;
}

long ReadFileSome(ReadFileHandle handle, void *buffer, size_t size) {
  DWORD got = 0;
  // ReadFile takes a DWORD count; capping it at 1 GiB keeps both the request and the returned long
  // in range.
  DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, want, &got, nullptr)) {
    g_lastError = GetLastError();
    return -1;
  }
  return static_cast<long>(got);
}

bool ReadFileRewind(ReadFileHandle handle) {
  // SetFilePointer returns the new low position, which is 0 exactly when the seek to the start
  // succeeded.
  return SetFilePointer(reinterpret_cast<HANDLE>(handle), 0, nullptr, FILE_BEGIN) == 0;
}

void ReadFileClose(ReadFileHandle handle) {
  if (handle != NO_READ_FILE)
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool ReadFileStampOf(ReadFileHandle handle, ReadFileStamp *stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info)) {
    g_lastError = GetLastError();
    return false;
  }
  // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
  auto join = [](DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; };
  stamp->volume = info.dwVolumeSerialNumber;
  stamp->index = join(info.nFileIndexHigh, info.nFileIndexLow);
  stamp->size = join(info.nFileSizeHigh, info.nFileSizeLow);
  stamp->modified = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  stamp->changed = join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
  return true;
}

unsigned long ReadFileLastError() { return g_lastError; }
