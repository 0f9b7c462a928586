// Small text builders for the display. Each one writes at `at`, never a
// terminator, and returns the position just after what it wrote; the caller
// owns a buffer large enough for the whole line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// A text known at compile time, without its terminator.
template <size_t N> inline char *PutLiteral(char *at, const char (&text)[N]) {
  memcpy(at, text, N - 1);
  return at + N - 1;
}

inline char *PutChar(char *at, char c) {
  *at = c;
  return at + 1;
}

// A text stored in a field of `width` bytes: up to its zero byte, or the whole
// field when it has none.
char *PutField(char *at, const uint8_t *field, size_t width);

// Unsigned decimal, right-aligned in at least `width` characters with blanks;
// a longer number takes more room.
char *PutDecimal(char *at, uint32_t value, unsigned width);

// Lower-case hexadecimal with at least `digits` digits, padded with zeros.
char *PutHex(char *at, uint32_t value, unsigned digits);

// " %02x": a blank and the byte as two lower-case hexadecimal digits.
inline char *PutSpacedHexByte(char *at, uint8_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  at[0] = ' ';
  at[1] = kDigits[value >> 4];
  at[2] = kDigits[value & 0x0F];
  return at + 3;
}
