#include "platform/common/error_console.h"

// A terminal takes the bytes as they are.
bool ErrorToConsole(const char *, size_t) { return false; }
