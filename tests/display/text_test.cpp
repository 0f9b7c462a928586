// The number helpers against the C library's own conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "display/text.h"

namespace {

// Values on both sides of each change in digit count (9/10, 99/100, 99999/100000,
// 999999999/1000000000), plus the top bit and the 32-bit maximum.
const uint32_t kValues[] = {0u,      1u,        9u,         10u,        99u,        100u,
                            255u,    4095u,     65535u,     99999u,     100000u,    123456789u,
                            1u << 31, 999999999u, 1000000000u, 0xDEADBEEFu, 0xFFFFFFFFu};

// Widths 0 and 1 add no padding; 12 is wider than the ten digits of 0xFFFFFFFF, so the padding
// path is checked for every value.
TEST(PutDecimal, MatchesPrintfWidths) {
  for (unsigned width : {0u, 1u, 5u, 10u, 12u})
    for (uint32_t value : kValues) {
      char expected[32];
      snprintf(expected, sizeof expected, "%*u", static_cast<int>(width), value);
      char out[32];
      char *end = PutDecimal(out, value, width);
      EXPECT_EQ(std::string(out, end), expected) << "width " << width << " value " << value;
    }
}

// With digits 0, printf still writes "0" for the value 0, and the helper has to match that.
TEST(PutHex, MatchesPrintfLowerCaseZeroPadded) {
  for (unsigned digits : {0u, 1u, 2u, 8u})
    for (uint32_t value : kValues) {
      char expected[32];
      snprintf(expected, sizeof expected, "%0*x", static_cast<int>(digits), value);
      char out[32];
      char *end = PutHex(out, value, digits);
      EXPECT_EQ(std::string(out, end), expected) << "digits " << digits << " value " << value;
    }
}

TEST(PutSpacedHexByte, EveryByte) {
  for (unsigned value = 0; value < 256; ++value) {
    char expected[8];
    // One blank, then two lowercase hex digits, zero-padded.
    snprintf(expected, sizeof expected, " %02x", value);
    char out[8];
    char *end = PutSpacedHexByte(out, static_cast<uint8_t>(value));
    EXPECT_EQ(std::string(out, end), expected);
  }
}

TEST(PutField, StopsAtTerminatorOrFieldEnd) {
  struct Case {
    const char *field; // width 4
    const char *text;
  } cases[] = {{"\0bcd", ""}, {"a\0cd", "a"}, {"abc\0", "abc"}, {"abcd", "abcd"}};
  for (const Case &c : cases) {
    char out[8];
    char *end = PutField(out, reinterpret_cast<const uint8_t *>(c.field), 4);
    EXPECT_EQ(std::string(out, end), c.text);
  }
}

} // namespace
