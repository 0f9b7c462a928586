// The same on every platform: a note is formatted once and handed on whole.
#include "platform/diagnostic.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<DiagnosticSink> g_sink{nullptr};
} // namespace

void DiagnosticTo(DiagnosticSink sink) { g_sink.store(sink); }

void Diagnostic(const char *format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (DiagnosticSink sink = g_sink.load())
    sink(text);
  else
    fprintf(stderr, "zoruda2: %s\n", text);
}
