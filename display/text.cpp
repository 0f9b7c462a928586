/*
 * Implements the builders of display/text.h; each number writer fills a small array from its end
 * backwards, then pads and copies the digits forward.
 */
#include "display/text.h"

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kMaxDecimalDigits = 10; // 4294967295
constexpr size_t kMaxHexDigits = 8;      // ffffffff
} // namespace

char *PutField(char *at, const uint8_t *field, size_t width) {
  const void *end = memchr(field, 0, width);
  size_t length = end ? static_cast<size_t>(static_cast<const uint8_t *>(end) - field) : width;
  memcpy(at, field, length);
  return at + length;
}

// Example: value 42 with width 5 writes "   42" and returns at + 5.
char *PutDecimal(char *at, uint32_t value, unsigned width) {
  char digits[kMaxDecimalDigits];
  size_t count = 0;
  do {
    digits[kMaxDecimalDigits - ++count] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (width > count) {
    *at++ = ' ';
    --width;
  }
  memcpy(at, digits + kMaxDecimalDigits - count, count);
  return at + count;
}

// Example: 0xAB with 4 digits writes "00ab"; 0 with 0 digits still writes "0".
char *PutHex(char *at, uint32_t value, unsigned digits) {
  char buffer[kMaxHexDigits];
  size_t count = 0;
  do {
    buffer[kMaxHexDigits - ++count] = kHexDigits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  while (digits > count) {
    *at++ = '0';
    --digits;
  }
  memcpy(at, buffer + kMaxHexDigits - count, count);
  return at + count;
}
