// Dynamic libraries. Failures leave a last-error code in the numbers users of
// the original platform know.
#pragma once

typedef void *LibraryHandle;

constexpr unsigned long LIB_ERROR_NOT_FOUND = 126;     // no such library file
constexpr unsigned long LIB_ERROR_PROC_NOT_FOUND = 127; // entry point missing
constexpr unsigned long LIB_ERROR_BAD_FORMAT = 193;    // not a loadable library

// Loads a library. A path without '/' is looked for first in the directory
// of the running executable, then by the system's library search. Returns
// nullptr on failure; the loader's explanation goes to standard error.
LibraryHandle LibraryLoad(const char *path);

// Looks up a plain C symbol; nullptr when it is missing.
void *LibrarySymbol(LibraryHandle library, const char *name);

void LibraryRelease(LibraryHandle library);

// The code of the last failed LibraryLoad or LibrarySymbol of this thread.
unsigned long LibraryLastError();
