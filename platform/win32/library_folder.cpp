// The module's own folder: the module that holds one of its functions.
#include "platform/library.h"

#include <cstring>
#include <windows.h>

bool LibraryOwnFolder(char *folder, size_t size) {
  HMODULE module;
  // Finds the module holding this function's own code, without raising its reference count, so
  // nothing is released afterwards.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&LibraryOwnFolder), &module))
    return false;
  char path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // An n equal to the buffer size means a cut-short path, which is refused.
  if (n == 0 || n >= sizeof path)
    return false;
  char *separator = strrchr(path, '\\');
  if (separator == nullptr)
    return false;
  size_t length = static_cast<size_t>(separator - path);
  // The folder needs length bytes plus the terminator; no trailing backslash is kept.
  if (length >= size)
    return false;
  memcpy(folder, path, length);
  folder[length] = '\0';
  return true;
}
