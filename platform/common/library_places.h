// Where a library given by its bare name is looked for before the system's
// own search: beside the executable, then in the library folder of an
// install around it (lib/zoruda2 beside the executable's folder, as in
// <prefix>/bin and <prefix>/lib/zoruda2). Both are found from where the
// executable is, never from where it was built or meant to be installed, so
// an install still works when it is moved.
#pragma once
#include <cstddef>

constexpr unsigned LIBRARY_PLACES = 2;

// Writes to path the file that place number `place` (0 beside the
// executable, 1 the install's library folder) holds for the library `name`,
// given the executable's full path and the platform's folder separator.
// False when the place does not exist (an executable at the root has no
// parent folder) or the path does not fit in size bytes.
bool LibraryPlace(const char *executable, char separator, unsigned place, const char *name,
                  char *path, size_t size);
