/*
 * Converts between the program's UTF-8 and the system's UTF-16 and turns a system error code into
 * UTF-8 text; SystemMessage trims the message's end and hands it to Utf8FromWide, so a long
 * message is cut between characters.
 */
#include "platform/win32/text.h"

#include <cwchar>

bool WideFromUtf8(const char *text, wchar_t *out, size_t capacity) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity));
  if (n > 0)
    return true;
  if (capacity > 0)
    out[0] = L'\0';
  return false;
}

size_t Utf8FromWide(const wchar_t *text, size_t length, char *out, size_t capacity) {
  size_t done = 0;
  for (size_t i = 0; i < length;) {
    // One character at a time: a surrogate pair stays whole.
    size_t units = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < length ? 2 : 1;
    char bytes[8];
    int n = WideCharToMultiByte(CP_UTF8, 0, text + i, static_cast<int>(units), bytes, sizeof bytes,
                                nullptr, nullptr);
    // The >= keeps one byte for the terminator: at capacity 4, done 1 and a 3-byte character, 1 +
    // 3 = 4 stops the loop.
    if (n <= 0 || done + static_cast<size_t>(n) >= capacity)
      break;
    for (int k = 0; k < n; ++k)
      out[done++] = bytes[k];
    i += units;
  }
  out[done] = '\0';
  return done;
}

void SystemMessage(DWORD code, char *out, size_t capacity) {
  wchar_t text[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' '))
    --n;
  Utf8FromWide(text, n, out, capacity);
}
