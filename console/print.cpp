/*
 * Sends the console's texts either to a diverting sink or to standard output, and makes user-given
 * texts printable by escaping control bytes.
 */
#include "console/print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/output.h"

namespace {

PrintSink g_sink;

} // namespace

void PrintDivert(PrintSink sink) { g_sink = sink; }

void PrintText(const char *text) {
  // Standard output gets the text only when no sink is set or the sink declines it.
  if (g_sink == nullptr || !g_sink(text, strlen(text)))
    OutText(text);
}

void PrintFormat(const char *format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0)
    return;
  // vsnprintf returns the full length, so a longer text is cut to the 2047 bytes that fit.
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (g_sink == nullptr || !g_sink(line, length))
    OutWrite(line, length);
}

bool ShowError(const ErrorText text) {
  if (ErrorTextEmpty(text))
    return false;
  PrintFormat("ERROR: %s\n", text);
  return true;
}

const char *VisibleText(const char *text, char *out, size_t size) {
  static const char HEX[] = "0123456789abcdef";
  size_t n = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    char escape[5] = {static_cast<char>(c), '\0'};
    if (c == '\n' || c == '\r' || c == '\t') {
      escape[0] = '\\';
      escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      escape[2] = '\0';
    } else if (c < 0x20 || c == 0x7f) {
      escape[0] = '\\';
      escape[1] = 'x';
      escape[2] = HEX[c >> 4];
      escape[3] = HEX[c & 0x0f];
      escape[4] = '\0';
    }
    size_t length = strlen(escape);
    // The check keeps a byte for the terminator, and an escape that does not fit stops the copy
    // whole. With size 3, "a\n" gives "a", since 1 + 2 >= 3.
    if (n + length >= size)
      break;
    memcpy(out + n, escape, length);
    n += length;
  }
  // With size 0, nothing is written.
  if (size > 0)
    out[n] = '\0';
  return out;
}
