#include "platform/win32/console_output.h"

#include "platform/common/error_console.h"
#include "platform/win32/interrupt_internal.h"

namespace {

// One write at a time, so that two threads' texts do not mix.
SRWLOCK g_lock = SRWLOCK_INIT;

// The start of a character whose other bytes are still to come, per handle.
struct Pending {
  char bytes[4];
  size_t count;
};
Pending g_pending[2];

// How many bytes a character takes whose first byte is lead (1 for a byte
// that starts none: it becomes a replacement character).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  if (lead >= 0xE0)
    return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2)
    return 2;
  return 1;
}

// The length of text without a character cut at its end.
size_t Whole(const char *text, size_t length) {
  for (size_t back = 1; back <= 3 && back <= length; ++back) {
    unsigned char c = static_cast<unsigned char>(text[length - back]);
    if ((c & 0xC0) != 0x80)
      return SequenceLength(c) > back ? length - back : length;
  }
  return length;
}

bool WriteAll(HANDLE console, const wchar_t *text, size_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(console, text, static_cast<DWORD>(count), &written, nullptr) || written == 0)
      return false;
    text += written;
    count -= written;
  }
  return true;
}

// Converts and writes whole characters, LF as CR LF.
void WriteWhole(HANDLE console, const char *text, size_t length) {
  constexpr size_t CHUNK = 1024;
  wchar_t wide[CHUNK];
  wchar_t lines[2 * CHUNK];
  while (length > 0) {
    size_t take = length > CHUNK ? Whole(text, CHUNK) : length;
    if (take == 0)
      take = length > CHUNK ? CHUNK : length;
    int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(take), wide, CHUNK);
    size_t count = 0;
    for (int i = 0; i < n; ++i) {
      if (wide[i] == L'\n' && (count == 0 || lines[count - 1] != L'\r'))
        lines[count++] = L'\r';
      lines[count++] = wide[i];
    }
    WriteAll(console, lines, count);
    text += take;
    length -= take;
  }
}

} // namespace

bool ConsoleWrite(DWORD standardHandle, const char *text, size_t length) {
  HANDLE console = GetStdHandle(standardHandle);
  DWORD mode;
  if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
    return false;
  if (standardHandle == STD_OUTPUT_HANDLE && TerminalTakesOutput(text, length))
    return true;
  AcquireSRWLockExclusive(&g_lock);
  Pending &pending = g_pending[standardHandle == STD_OUTPUT_HANDLE ? 0 : 1];
  // First the character begun by the last call.
  while (pending.count > 0 && length > 0) {
    unsigned char next = static_cast<unsigned char>(*text);
    if ((next & 0xC0) != 0x80)
      break; // it never ends: written as it is, a replacement character
    pending.bytes[pending.count++] = *text++;
    --length;
    if (pending.count == SequenceLength(static_cast<unsigned char>(pending.bytes[0])))
      break;
  }
  if (pending.count > 0 &&
      (pending.count == SequenceLength(static_cast<unsigned char>(pending.bytes[0])) ||
       length > 0)) {
    WriteWhole(console, pending.bytes, pending.count);
    pending.count = 0;
  }
  size_t whole = Whole(text, length);
  WriteWhole(console, text, whole);
  for (size_t i = whole; i < length; ++i)
    pending.bytes[pending.count++] = text[i];
  ReleaseSRWLockExclusive(&g_lock);
  return true;
}

bool ErrorToConsole(const char *text, size_t length) {
  return ConsoleWrite(STD_ERROR_HANDLE, text, length);
}
