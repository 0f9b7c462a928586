/*
 * POSIX values: '/' paths, a terminal, no extra help spellings.
 */
#include "platform/conventions.h"

const char PATH_SEPARATOR = '/';
const char SCREEN_NAME[] = "terminal";

bool IsSystemHelpRequest(const char *) { return false; }

void PathUseSeparator(char *) {}
