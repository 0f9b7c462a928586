// The console's own lines: progress texts and error reports. Each call hands
// its whole text to standard output in one write.
#pragma once
#include <cstddef>

#include "driver/error_text.h"
#include "platform/compiler.h"

void PrintText(const char *text);
void PrintFormat(const char *format, ...) ZR_PRINTF_FORMAT(1, 2);

// While a sink is set, each text printed here goes to it first, and reaches
// standard output only when the sink returns false (a full-screen display
// that shows the lines in a place of its own). Null: none.
using PrintSink = bool (*)(const char *text, size_t length);
void PrintDivert(PrintSink sink);

// Prints "ERROR: <text>\n" when the text is not empty; returns whether it did.
bool ShowError(const ErrorText text);

// A text the user gave (a file name, an argument) as the program's lines show
// it: control characters written visibly, as \n, \r, \t, or \xNN for the
// others and DEL; every other byte as it is. out holds size bytes; a text too
// long for it is cut before an escape that would not fit. Returns out.
const char *VisibleText(const char *text, char *out, size_t size);
