// Standard output through the C runtime's stdout, in text mode (line ends
// become CR LF, as Windows programs write them). The runtime has no line
// buffering, so stdout is fully buffered on a console as on a file or pipe;
// the program flushes before every pause and wait.
#include "platform/output.h"

#include <cstdio>
#include <cstring>

namespace {
char g_outBuffer[1 << 16];
} // namespace

void OutInit() { setvbuf(stdout, g_outBuffer, _IOFBF, sizeof g_outBuffer); }

// The runtime locks the stream for one fwrite, so a text is never split by
// another thread's text.
void OutWrite(const char *text, size_t length) { fwrite(text, 1, length, stdout); }

void OutText(const char *text) { OutWrite(text, strlen(text)); }

void OutFlush() { fflush(stdout); }
