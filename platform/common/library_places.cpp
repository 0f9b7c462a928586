/*
 * Cuts the executable's path at its last separator and writes the library's candidate path from
 * that folder (place 0), or from the folder's parent with lib/zoruda2 added (place 1).
 */
#include "platform/common/library_places.h"

#include <cstdio>
#include <cstring>

bool LibraryPlace(const char *executable, char separator, unsigned place, const char *name,
                  char *path, size_t size) {
  const char *last = strrchr(executable, separator);
  if (last == nullptr || place >= LIBRARY_PLACES)
    return false;
  size_t folder = static_cast<size_t>(last - executable) + 1; // with its separator
  int n;
  if (place == 0) {
    n = snprintf(path, size, "%.*s%s", static_cast<int>(folder), executable, name);
  } else {
    // The parent: up to the separator before the folder's own name.
    size_t parent = folder - 1;
    // For /opt/x/bin/zoruda2, parent steps back from 10 to 7, which gives /opt/x/lib/zoruda2/
    // followed by the name.
    while (parent > 0 && executable[parent - 1] != separator)
      --parent;
    if (parent == 0)
      return false;
    n = snprintf(path, size, "%.*slib%czoruda2%c%s", static_cast<int>(parent), executable,
                 separator, separator, name);
  }
  return n > 0 && static_cast<size_t>(n) < size;
}
