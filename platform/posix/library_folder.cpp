// The module's own folder through dladdr on one of its functions.
#include "platform/library.h"

#include <cstring>
#include <dlfcn.h>

bool LibraryOwnFolder(char *folder, size_t size) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&LibraryOwnFolder), &info) == 0 || info.dli_fname == nullptr)
    return false;
  const char *slash = strrchr(info.dli_fname, '/');
  if (slash == nullptr)
    return false;
  // The root's own folder is "/" itself.
  size_t length = slash == info.dli_fname ? 1 : static_cast<size_t>(slash - info.dli_fname);
  if (length >= size)
    return false;
  memcpy(folder, info.dli_fname, length);
  folder[length] = '\0';
  return true;
}
