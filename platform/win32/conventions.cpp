/*
 * Windows conventions: backslash paths, a console screen, and /? or -? for help.
 */
#include "platform/conventions.h"

#include <cstring>

const char PATH_SEPARATOR = '\\';
const char SCREEN_NAME[] = "console";

bool IsSystemHelpRequest(const char *argument) {
  return strcmp(argument, "/?") == 0 || strcmp(argument, "-?") == 0;
}

void PathUseSeparator(char *path) {
  // Rewrites each forward slash as a backslash, in place.
  for (char *p = path; (p = strchr(p, '/')) != nullptr; ++p)
    *p = '\\';
}
