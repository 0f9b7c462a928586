#include "console/print.h"

#include <cstdarg>
#include <cstdio>

#include "platform/output.h"

void PrintText(const char *text) { OutText(text); }

void PrintFormat(const char *format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0)
    return;
  OutWrite(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

bool ShowError(const ErrorText text) {
  if (ErrorTextEmpty(text))
    return false;
  PrintFormat("ERROR: %s\n", text);
  return true;
}
