// What the output service does the same way on every platform: the stdio
// calls that are not about how the streams were set up, and when a text in
// the buffer is written.
#include "platform/output.h"
#include "platform/common/error_console.h"
#include "platform/common/stdout_check.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<bool> g_writeFailureTold{false};
std::atomic<bool> g_toFile{false};
// When the oldest frame line in the buffer was written, on the steady clock
// in microseconds; 0 when none waits.
std::atomic<int64_t> g_frameLinesSince{0};

int64_t NowUs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count() | 1; // never 0
}
} // namespace

void CheckStdoutWrite() {
  if (!ferror(stdout) || g_writeFailureTold.exchange(true))
    return;
  const char *reason = StdoutFailureReason(errno);
  fprintf(stderr, "zoruda2: writing to standard output failed: %s; output is lost, the "
                  "program goes on\n",
          reason);
}

void StdoutToTerminal(bool terminal) { g_toFile = !terminal; }

void OutWrite(const char *text, size_t length) {
  StdoutPut(text, length);
  if (g_toFile.load(std::memory_order_relaxed))
    OutFlush();
}

// Only the first line after a flush reads the clock.
void OutWriteFrameLine(const char *text, size_t length) {
  StdoutPut(text, length);
  if (g_toFile.load(std::memory_order_relaxed) &&
      g_frameLinesSince.load(std::memory_order_relaxed) == 0)
    g_frameLinesSince.store(NowUs(), std::memory_order_relaxed);
}

int64_t OutFrameLinesDueUs() {
  int64_t since = g_frameLinesSince.load(std::memory_order_relaxed);
  if (since == 0)
    return -1;
  int64_t left = since + OUT_FRAME_LINE_WAIT_MS * 1000 - NowUs();
  if (left > 0)
    return left;
  OutFlush();
  return -1;
}

void OutText(const char *text) { OutWrite(text, strlen(text)); }

void OutError(const char *text) {
  if (ErrorToConsole(text, strlen(text)))
    return;
  fputs(text, stderr);
  fflush(stderr);
}

// The mark goes first: a frame line written meanwhile is in what is flushed,
// or marks the buffer again.
void OutFlush() {
  g_frameLinesSince.store(0, std::memory_order_relaxed);
  if (fflush(stdout) != 0)
    CheckStdoutWrite();
}
