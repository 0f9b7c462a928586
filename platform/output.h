// Console output. Everything the program prints goes to standard output
// through here. A single OutWrite reaches standard output in one piece, so
// two threads' texts interleave only between writes, never inside one.
#pragma once
#include <cstddef>

// Prepares standard output: line by line on a terminal, fully buffered on a
// file or pipe. Called once at program start.
void OutInit();

void OutWrite(const char *text, size_t length);

// Writes a zero-terminated text.
void OutText(const char *text);

// Hands everything written so far to the system. The program calls it (through
// the sleep, key and event services) before it sleeps or waits.
void OutFlush();
