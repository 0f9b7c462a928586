// A log line read back: candump -l's format as canplayer reads it, what is
// refused with a reason, and every line the log writes read as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "display/log_line.h"

namespace {

// Passes the string's size along with its bytes, so the parser is told the length and does not
// stop at a terminator; this is how the zero-byte case in the refusal table reaches it with the
// '\0' and the " x" after it.
bool Parse(const std::string &text, LogLine *line, const char **reason) {
  return ParseLogLine(text.data(), text.size(), line, reason);
}

TEST(LogLineRead, ReadsFrameLinesAsCanplayerDoes) {
  struct Case {
    std::string text;
    int64_t timeUs;
    const char *name;
    uint32_t canId;
    uint8_t len;
  };
  // An identifier of eight hex digits sets the extended flag, "#R" sets the remote flag with the
  // digit after it as the length, and in 20000004 the 0x20000000 bit comes back as the error flag
  // alone, without the extended flag, over class 4.
  const Case cases[] = {
      {"(1734000000.123456) can0 123#DEADBEEF", 1734000000123456, "can0", 0x123, 4},
      {"(0.000000) vcan1 1ABCDEF0#R", 0, "vcan1", CANID_EFF_FLAG | CANID_RTR_FLAG | 0x1ABCDEF0, 0},
      {"(1.000001) can0 7FF#R4", 1000001, "can0", CANID_RTR_FLAG | 0x7FF, 4},
      {"(12.500000) can0 20000004#0004000000000000", 12500000, "can0", CANID_ERR_FLAG | 4, 8},
      // Blanks and tabs between the fields, anything after the frame.
      {"(2.000000)\tcan0  \t123#11", 2000000, "can0", 0x123, 1},
      {"(2.000000) can0 123#11 R", 2000000, "can0", 0x123, 1},
      {"(2.000000) abcdefghijklmno 001#", 2000000, "abcdefghijklmno", 0x001, 0},
      {"(999999999999.999999) can0 123#", 999999999999999999, "can0", 0x123, 0},
  };
  for (const Case &c : cases) {
    LogLine line;
    // Starts as "unset" so that each accepted line is seen to set the reason to nullptr rather
    // than leave it untouched.
    const char *reason = "unset";
    ASSERT_TRUE(Parse(c.text, &line, &reason)) << c.text << ": " << (reason ? reason : "");
    EXPECT_EQ(reason, nullptr);
    EXPECT_EQ(line.timeUs, c.timeUs) << c.text;
    EXPECT_STREQ(line.name, c.name);
    EXPECT_EQ(line.frame.canId, c.canId) << c.text;
    EXPECT_EQ(line.frame.len, c.len) << c.text;
  }
  // The table compares only identifier and length, so one full eight-byte frame checks that the
  // hex pairs land in order in the data bytes.
  LogLine line;
  const char *reason;
  ASSERT_TRUE(Parse("(1.000000) can0 123#0102030405060708", &line, &reason));
  EXPECT_EQ(memcmp(line.frame.data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
}

// Lines that do not begin with "(" are comments, as canplayer skips them.
TEST(LogLineRead, LinesNotBeginningWithAParenthesisAreComments) {
  // The empty line, a leading blank and a lone "\r" all count as comments: false with a null
  // reason, which tells a skipped line from a refused one.
  for (const char *text : {"", "# a comment", " (1.000000) can0 123#11", "can0 123#11", "\r"}) {
    LogLine line;
    const char *reason = "unset";
    EXPECT_FALSE(Parse(text, &line, &reason)) << text;
    EXPECT_EQ(reason, nullptr) << text;
  }
}

TEST(LogLineRead, RefusesAFrameLineThatIsNotOneWithTheReason) {
  struct Case {
    std::string text;
    const char *reason; // a part of it
  };
  const Case cases[] = {
      {"(1.5) can0 123#11", "six decimals"},
      {"(1734000000.1234567) can0 123#11", "six decimals"},
      {"(1734000000.12345) can0 123#11", "six decimals"},
      {"(.123456) can0 123#11", "six decimals"},
      {"(abc.123456) can0 123#11", "six decimals"},
      {"(1.123456 can0 123#11", "six decimals"},
      {"(1234567890123.000000) can0 123#11", "more than 12 digits"},
      {"(1.000000)can0 123#11", "a blank and the interface name"},
      {"(1.000000)", "a blank and the interface name"},
      {"(1.000000)  ", "no interface name"},
      {"(1.000000) can0", "no frame"},
      {"(1.000000) can0   ", "no frame"},
      {"(1.000000) abcdefghijklmnop 123#11", "at most 15 characters"},
      {"(1.000000) can0 123#1", "pairs of hex digits"},
      {"(1.000000) can0 1234#11", "3 or 8 hex digits"},
      {"(1.000000) can0 123##011", "CAN FD"},
      {std::string("(1.000000) can0 123#11\0 x", 25), "zero byte"},
  };
  for (const Case &c : cases) {
    LogLine line;
    // Starts null, so the ASSERT_NE below proves that a refusal sets a reason.
    const char *reason = nullptr;
    EXPECT_FALSE(Parse(c.text, &line, &reason)) << c.text;
    ASSERT_NE(reason, nullptr) << c.text;
    // Each expected reason is only a part of the text, found as a substring.
    EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.text << ": " << reason;
  }
}

// What --log writes, --play reads back as it was: time, name and frame, with
// a direction or without.
TEST(LogLineRead, EveryWrittenLineReadsBackAsWritten) {
  // The zero time and the largest twelve-digit time sit at the two ends of the range the reader
  // accepts, and the fifteen-character name is the longest it takes.
  const struct {
    uint64_t timeUs;
    const char *name;
    TextFrame frame;
  } cases[] = {
      {1734000000123456ull, "can0", {0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}}},
      {0, "vcan1", {CANID_EFF_FLAG | CANID_RTR_FLAG | 0x1ABCDEF0, 0, {}}},
      {1000001, "can0", {CANID_RTR_FLAG | 0x7FF, 4, {}}},
      {12500000, "abcdefghijklmno", {CANID_ERR_FLAG | CANERR_CRTL, 8, {0, 4, 0, 0, 0, 0, 0, 0}}},
      {999999999999999999ull, "can1", {CANID_EFF_FLAG | 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {42, "x", {0x000, 0, {}}},
  };
  for (const auto &c : cases) {
    // A direction adds " R" or " T" after the frame, which the reader passes over as trailing
    // text.
    for (LogDirection direction : {LOG_NO_DIRECTION, LOG_RECEIVED, LOG_SENT}) {
      char text[LOG_LINE_SIZE];
      size_t n = FormatLogLine(c.timeUs, c.name, &c.frame, text, direction);
      SCOPED_TRACE(text);
      // The written length includes the line end; n - 1 is the length of the text the reader is
      // given.
      ASSERT_EQ(text[n - 1], '\n');
      text[n - 1] = '\0'; // a line is read without its line end
      LogLine line;
      const char *reason = "unset";
      ASSERT_TRUE(ParseLogLine(text, n - 1, &line, &reason)) << (reason ? reason : "");
      EXPECT_EQ(reason, nullptr);
      EXPECT_EQ(uint64_t(line.timeUs), c.timeUs);
      EXPECT_STREQ(line.name, c.name);
      EXPECT_EQ(line.frame.canId, c.frame.canId);
      EXPECT_EQ(line.frame.len, c.frame.len);
      bool remote = (c.frame.canId & CANID_RTR_FLAG) != 0;
      // A remote frame's length is only the requested length and it carries no bytes, so no data
      // is compared for it.
      EXPECT_EQ(memcmp(line.frame.data, c.frame.data, remote ? 0 : c.frame.len), 0);
    }
  }
}

} // namespace
