// Progress lines of the console and the driver wrappers. Each call hands its
// whole text to standard output in one write.
#pragma once

void PrintText(const char *text);
void PrintFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
