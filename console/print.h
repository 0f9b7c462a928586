// The console's own lines: progress texts and error reports. Each call hands
// its whole text to standard output in one write.
#pragma once

#include "driver/error_text.h"
#include "platform/compiler.h"

void PrintText(const char *text);
void PrintFormat(const char *format, ...) ZR_PRINTF_FORMAT(1, 2);

// Prints "ERROR: <text>\n" when the text is not empty; returns whether it did.
bool ShowError(const ErrorText text);
