// Dynamic libraries. Failures leave a last-error code in the numbers users of
// the original platform know.
#pragma once
#include <cstddef>
#include <cstdint>

typedef void *LibraryHandle;

constexpr unsigned long LIB_ERROR_NOT_FOUND = 126;      // no such library file
constexpr unsigned long LIB_ERROR_PROC_NOT_FOUND = 127; // entry point missing
constexpr unsigned long LIB_ERROR_BAD_FORMAT = 193;     // not a loadable library
constexpr unsigned long LIB_ERROR_NAME_TOO_LONG = 206;  // a name in the path is too long

// What follows an interface name to make the default library name: ".dll" or
// ".so".
extern const char LIBRARY_SUFFIX[];

// Loads a library. A bare name (no folder in it) is looked for first in the
// directory of the running executable, then in the library folder of an
// install around it (../lib/zoruda2 from the executable's directory), then by
// the system's own search. A path with a name longer than the system takes
// (255 bytes on Linux, 255 UTF-16 units on Windows) fails with
// LIB_ERROR_NAME_TOO_LONG. Returns nullptr on failure; what the system said
// is a note (platform/diagnostic.h).
LibraryHandle LibraryLoad(const char *path);

// Looks up an entry point by its exported name; nullptr when it is missing.
void *LibrarySymbol(LibraryHandle library, const char *name);

void LibraryRelease(LibraryHandle library);

// The code of the last failed LibraryLoad or LibrarySymbol of this thread.
unsigned long LibraryLastError();

// Calls a driver entry point: one pointer-sized argument, a 32-bit result.
// Where a platform's drivers come in more than one calling convention, the
// call works with each of them.
uint32_t LibraryCall(void *entry, uintptr_t argument);

// The folder of the module this code runs in: the shared library (DLL) that
// holds the platform layer, or the program when it is linked into one. No
// separator at its end. False when the system does not tell.
bool LibraryOwnFolder(char *folder, size_t size);
