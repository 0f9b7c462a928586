// The same on every platform: a note is formatted once and handed on whole.
#include "platform/diagnostic.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/output.h"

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
  else {
    // Through the output service, which gives a console the text as
    // characters.
    char line[sizeof text + 16];
    snprintf(line, sizeof line, "zoruda2: %s\n", text);
    OutError(line);
  }
}
