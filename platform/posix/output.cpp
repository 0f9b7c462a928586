#include "platform/output.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
// Full buffering for files and pipes; the program flushes before it pauses.
char g_outBuffer[1 << 16];
} // namespace

void OutInit() {
  if (isatty(STDOUT_FILENO))
    setvbuf(stdout, nullptr, _IOLBF, 0);
  else
    setvbuf(stdout, g_outBuffer, _IOFBF, sizeof g_outBuffer);
}

// stdio locks the stream for one fwrite, so a text is never split by
// another thread's text.
void OutWrite(const char *text, size_t length) { fwrite(text, 1, length, stdout); }

void OutText(const char *text) { OutWrite(text, strlen(text)); }

void OutFlush() { fflush(stdout); }
