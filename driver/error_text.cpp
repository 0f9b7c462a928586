/*
 * Fills the fixed 81-byte ErrorText buffers: it clears them, copies into them cut at 80
 * characters, and formats into them printf-style within the same bound.
 */
#include "driver/error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void ClearErrorText(ErrorText text) { text[0] = '\0'; }

void SetErrorText(ErrorText text, const char *source) {
  size_t n = strnlen(source, ERROR_TEXT_CHARS);
  memcpy(text, source, n);
  text[n] = '\0';
}

void FormatErrorText(ErrorText text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(text, ERROR_TEXT_CHARS + 1, format, args);
  va_end(args);
}
