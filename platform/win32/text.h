// Text inside the program is UTF-8 on Windows too; the system's calls take
// and give UTF-16. The conversions the win32 services share, into buffers
// of the caller's.
#pragma once
#include <cstddef>
#include <windows.h>

// The longest path a service hands to the system, in UTF-16 units with the
// terminator; a longer one fails as the system's "name too long" (206).
constexpr size_t WIDE_PATH_CHARS = 4096;

// The UTF-16 form of a zero-terminated UTF-8 text, terminated, in out
// (capacity units). False when it does not fit; out is then "".
bool WideFromUtf8(const char *text, wchar_t *out, size_t capacity);

// The UTF-8 form of length UTF-16 units (the text need not be terminated),
// terminated, in out (capacity bytes, at least 1). Returns the bytes
// written before the terminator; a text that does not fit is cut before the
// character that passes the end, never inside it.
size_t Utf8FromWide(const wchar_t *text, size_t length, char *out, size_t capacity);

// The system's text for an error code in UTF-8, without the line end and
// blanks at its end; "" when the system has none. Inserts ("%1") are left
// as they are.
void SystemMessage(DWORD code, char *out, size_t capacity);
