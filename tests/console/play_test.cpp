// One line of a log to play: candump -l's format as canplayer reads it, and
// what is refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "console/play/play.h"

namespace {

bool Parse(const std::string &text, PlayLine *line, const char **reason) {
  return ParsePlayLine(text.data(), text.size(), line, reason);
}

TEST(PlayLine, ReadsFrameLinesAsCanplayerDoes) {
  struct Case {
    std::string text;
    int64_t timeUs;
    const char *name;
    uint32_t canId;
    uint8_t len;
  };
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
    PlayLine line;
    const char *reason = "unset";
    ASSERT_TRUE(Parse(c.text, &line, &reason)) << c.text << ": " << (reason ? reason : "");
    EXPECT_EQ(reason, nullptr);
    EXPECT_EQ(line.timeUs, c.timeUs) << c.text;
    EXPECT_STREQ(line.name, c.name);
    EXPECT_EQ(line.frame.canId, c.canId) << c.text;
    EXPECT_EQ(line.frame.len, c.len) << c.text;
  }
  PlayLine line;
  const char *reason;
  ASSERT_TRUE(Parse("(1.000000) can0 123#0102030405060708", &line, &reason));
  EXPECT_EQ(memcmp(line.frame.data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
}

// Lines that do not begin with "(" are comments, as canplayer skips them.
TEST(PlayLine, LinesNotBeginningWithAParenthesisAreComments) {
  for (const char *text : {"", "# a comment", " (1.000000) can0 123#11", "can0 123#11", "\r"}) {
    PlayLine line;
    const char *reason = "unset";
    EXPECT_FALSE(Parse(text, &line, &reason)) << text;
    EXPECT_EQ(reason, nullptr) << text;
  }
}

TEST(PlayLine, RefusesAFrameLineThatIsNotOneWithTheReason) {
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
    PlayLine line;
    const char *reason = nullptr;
    EXPECT_FALSE(Parse(c.text, &line, &reason)) << c.text;
    ASSERT_NE(reason, nullptr) << c.text;
    EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.text << ": " << reason;
  }
}

// The deadlines, in microseconds from the play's start at 1000.
std::vector<int64_t> Deadlines(const std::vector<int64_t> &stamps, bool noTime = false,
                               int64_t gapUs = 0, size_t newPassAt = SIZE_MAX) {
  PlayTiming timing;
  PlayTimingStart(&timing, 1000);
  std::vector<int64_t> out;
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (i == newPassAt)
      timing.newPass = true;
    out.push_back(PlayDeadline(&timing, stamps[i], noTime, gapUs) - 1000);
  }
  return out;
}

TEST(PlayTiming, GapsCountFromTheFirstFrameOnAbsoluteDeadlines) {
  const int64_t t0 = 1734000000123456;
  EXPECT_EQ(Deadlines({t0, t0 + 10000, t0 + 30000, t0 + 30000, t0 + 1000000}),
            (std::vector<int64_t>{0, 10000, 30000, 30000, 1000000}));
  // A time stamp that goes back: right after the frame before, and the gaps
  // count on from it.
  EXPECT_EQ(Deadlines({100000, 200000, 150000, 250000, 240000}),
            (std::vector<int64_t>{0, 100000, 100000, 200000, 200000}));
  // A second pass follows the first at once.
  EXPECT_EQ(Deadlines({0, 50000, 0, 50000}, false, 0, 2),
            (std::vector<int64_t>{0, 50000, 50000, 100000}));
}

TEST(PlayTiming, NoTimeAndTheMinimumGap) {
  EXPECT_EQ(Deadlines({0, 70000, 90000}, true), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(Deadlines({0, 70000, 90000}, true, 5000), (std::vector<int64_t>{0, 5000, 10000}));
  // The gap holds frames apart; the log's time line takes over again where
  // it is later, without drift.
  EXPECT_EQ(Deadlines({0, 1000, 20000, 21000, 40000}, false, 5000),
            (std::vector<int64_t>{0, 5000, 20000, 25000, 40000}));
}

} // namespace
