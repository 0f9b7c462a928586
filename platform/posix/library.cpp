// Libraries through dlopen. A bare name is tried first in the directory of the
// executable (as Windows would), then in the install's library folder beside
// it, then by the dynamic loader's own search.
// dlopen has no error codes: 126 and 193 are derived from whether the file
// exists (for a path) or from the loader's message (for a bare name).
#include "platform/library.h"

#include "platform/common/library_places.h"
#include "platform/diagnostic.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
thread_local unsigned long t_lastError = 0;

// The running executable's full path, its symbolic links resolved.
bool ExecutablePath(char *path, size_t size) {
  ssize_t n = readlink("/proc/self/exe", path, size - 1);
  if (n <= 0 || static_cast<size_t>(n) >= size - 1)
    return false;
  path[n] = '\0';
  return true;
}

bool FileExists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

void *Open(const char *path) {
  dlerror();
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr)
    return handle;
  const char *why = dlerror();
  Diagnostic("%s", why != nullptr ? why : path);
  // A path with '/' names a file we can look at; for a library found by the
  // system's search the loader's words are all there is.
  if (strchr(path, '/') != nullptr)
    t_lastError = FileExists(path) ? LIB_ERROR_BAD_FORMAT : LIB_ERROR_NOT_FOUND;
  else
    t_lastError = (why != nullptr && strstr(why, "No such file") != nullptr)
                      ? LIB_ERROR_NOT_FOUND
                      : LIB_ERROR_BAD_FORMAT;
  return nullptr;
}

// Whether a name in the path is longer than a file name can be.
bool NameTooLong(const char *path) {
  size_t name = 0;
  for (const char *p = path; *p != '\0'; ++p) {
    name = *p == '/' ? 0 : name + 1;
    if (name > NAME_MAX)
      return true;
  }
  return false;
}
} // namespace

const char LIBRARY_SUFFIX[] = ".so";

LibraryHandle LibraryLoad(const char *path) {
  if (NameTooLong(path)) {
    Diagnostic("%s: %s", path, strerror(ENAMETOOLONG));
    t_lastError = LIB_ERROR_NAME_TOO_LONG;
    return nullptr;
  }
  char executable[PATH_MAX + 1];
  if (path[0] != '\0' && strchr(path, '/') == nullptr &&
      ExecutablePath(executable, sizeof executable)) {
    char candidate[PATH_MAX + 1];
    for (unsigned place = 0; place < LIBRARY_PLACES; ++place)
      if (LibraryPlace(executable, '/', place, path, candidate, sizeof candidate) &&
          FileExists(candidate))
        return Open(candidate);
  }
  if (path[0] == '\0') {
    t_lastError = LIB_ERROR_NOT_FOUND;
    return nullptr;
  }
  return Open(path);
}

void *LibrarySymbol(LibraryHandle library, const char *name) {
  void *symbol = dlsym(library, name);
  if (symbol == nullptr)
    t_lastError = LIB_ERROR_PROC_NOT_FOUND;
  return symbol;
}

void LibraryRelease(LibraryHandle library) {
  if (library != nullptr)
    dlclose(library);
}

unsigned long LibraryLastError() { return t_lastError; }

uint32_t LibraryCall(void *entry, uintptr_t argument) {
  // One calling convention on each POSIX ABI; a pointer and uintptr_t are
  // passed alike.
  return reinterpret_cast<uint32_t (*)(uintptr_t)>(entry)(argument);
}
