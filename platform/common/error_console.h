// Standard error on a console that takes characters rather than bytes
// (Windows): the platform writes the program's UTF-8 there itself.
#pragma once
#include <cstddef>

// Writes the text to standard error and returns true when standard error is
// such a console; false, with nothing written, otherwise (a file, a pipe, a
// POSIX terminal): the caller writes the bytes.
bool ErrorToConsole(const char *text, size_t length);
