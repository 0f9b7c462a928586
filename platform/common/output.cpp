// What the output service does the same way on every platform: the stdio
// calls that are not about how the streams were set up.
#include "platform/output.h"
#include "platform/common/error_console.h"
#include "platform/common/stdout_check.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<bool> g_writeFailureTold{false};
} // namespace

void CheckStdoutWrite() {
  if (!ferror(stdout) || g_writeFailureTold.exchange(true))
    return;
  const char *reason = StdoutFailureReason(errno);
  fprintf(stderr, "zoruda2: writing to standard output failed: %s; output is lost, the "
                  "program goes on\n",
          reason);
}

void OutText(const char *text) { OutWrite(text, strlen(text)); }

void OutError(const char *text) {
  if (ErrorToConsole(text, strlen(text)))
    return;
  fputs(text, stderr);
  fflush(stderr);
}

void OutFlush() {
  if (fflush(stdout) != 0)
    CheckStdoutWrite();
}
