// Progress lines of the console and the driver wrappers. Each call hands its
// whole text to standard output in one write.
#pragma once

#include "platform/compiler.h"

void PrintText(const char *text);
void PrintFormat(const char *format, ...) ZR_PRINTF_FORMAT(1, 2);
