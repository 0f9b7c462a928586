#include "display/log_line.h"

namespace {

// Writes value in decimal, at least width digits.
char *PutDecimal(char *out, uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width)
    digits[n++] = '0';
  while (n > 0)
    *out++ = digits[--n];
  return out;
}

} // namespace

size_t FormatLogLine(uint64_t timeUs, const char *name, const TextFrame *frame, char *out) {
  char *p = out;
  *p++ = '(';
  p = PutDecimal(p, timeUs / 1000000, 10);
  *p++ = '.';
  p = PutDecimal(p, timeUs % 1000000, 6);
  *p++ = ')';
  *p++ = ' ';
  for (size_t i = 0; i < LOG_NAME_CHARS && name[i] != '\0'; ++i)
    *p++ = name[i];
  *p++ = ' ';
  p += FormatFrameText(frame, p);
  *p++ = '\n';
  *p = '\0';
  return static_cast<size_t>(p - out);
}
