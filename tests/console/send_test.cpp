// The --send grammar: cansend's frame notation with a channel in front, and
// an optional period and count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/send/send.h"

namespace {

// One text that ParseSendSpec accepts, with the channel, frame fields, period and count it must
// yield; data lists only the bytes to compare, so a remote frame such as "0:7FF#R4" has dlc 4 but
// no data.
struct Good {
  const char *text;
  uint8_t channel;
  bool extended, remote;
  uint32_t id;
  uint8_t dlc;
  std::vector<uint8_t> data;
  // periodUs is in microseconds and count is 0 when the text gives no "x" count, as in "@100ms" or
  // "@1s".
  uint32_t periodUs, count;
};

TEST(SendSpec, ReadsFramesPeriodsAndCounts) {
  // The identifier's width decides the format: three hex digits give a standard frame and eight an
  // extended one, so "00000123" is extended 0x123. Periods resolve to microseconds, so "2.5ms"
  // gives 2500 and "1.000001s" gives 1000001.
  const Good cases[] = {
      {"0:123#DEADBEEF", 0, false, false, 0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}, 0, 0},
      {"1:1ABCDEF0#R", 1, true, true, 0x1ABCDEF0, 0, {}, 0, 0},
      {"0:7FF#R4", 0, false, true, 0x7FF, 4, {}, 0, 0},
      {"0:7ff#r", 0, false, true, 0x7FF, 0, {}, 0, 0},
      {"1:000#", 1, false, false, 0, 0, {}, 0, 0},
      {"0:00000123#11", 0, true, false, 0x123, 1, {0x11}, 0, 0},
      {"0:123#11.22.33", 0, false, false, 0x123, 3, {0x11, 0x22, 0x33}, 0, 0},
      {"0:18FE0100#0102030405060708@100ms", 0, true, false, 0x18FE0100, 8,
       {1, 2, 3, 4, 5, 6, 7, 8}, 100000, 0},
      {"0:123#01@10msx500", 0, false, false, 0x123, 1, {1}, 10000, 500},
      {"0:123#01@10ms x500", 0, false, false, 0x123, 1, {1}, 10000, 500},
      {"0:123#01@10msX2", 0, false, false, 0x123, 1, {1}, 10000, 2},
      {"1:1FFFFFFF#R8@1s", 1, true, true, 0x1FFFFFFF, 8, {}, 1000000, 0},
      {"0:123#@2.5ms", 0, false, false, 0x123, 0, {}, 2500, 0},
      {"0:123#@0.1ms", 0, false, false, 0x123, 0, {}, 100, 0},
      {"0:123#@1.000001s", 0, false, false, 0x123, 0, {}, 1000001, 0},
      {"0:123#@3600sx4294967295", 0, false, false, 0x123, 0, {}, 3600000000u, 4294967295u},
  };
  for (const Good &c : cases) {
    SendSpec spec;
    // A null reason means the text was read; any other value is the text of the refusal.
    const char *reason = ParseSendSpec(c.text, &spec);
    ASSERT_EQ(reason, nullptr) << c.text << ": " << reason;
    EXPECT_EQ(spec.channel, c.channel) << c.text;
    EXPECT_EQ(spec.frame.extended, c.extended) << c.text;
    EXPECT_EQ(spec.frame.remote, c.remote) << c.text;
    EXPECT_EQ(spec.frame.id, c.id) << c.text;
    EXPECT_EQ(spec.frame.dlc, c.dlc) << c.text;
    // Only the first c.data.size() bytes are compared, so a remote frame's data is never checked.
    EXPECT_EQ(std::vector<uint8_t>(spec.frame.data, spec.frame.data + c.data.size()), c.data)
        << c.text;
    EXPECT_EQ(spec.periodUs, c.periodUs) << c.text;
    EXPECT_EQ(spec.count, c.count) << c.text;
    EXPECT_STREQ(spec.text, c.text);
  }
}

TEST(SendSpec, RefusesWithTheReason) {
  struct Bad {
    const char *text;
    const char *reason; // a part of it
  };
  // The limits tried at their edges: a period of 0.1 ms to 3600 s with at most three decimals in
  // ms, a count of 1 to 4294967295, and one space before "x" but not two.
  const Bad cases[] = {
      {"2:123#11", "channel, 0 or 1"},
      {"0123#11", "channel, 0 or 1"},
      {"0-123#11", "channel, 0 or 1"},
      {"", "channel, 0 or 1"},
      {"0:123#1", "pairs of hex digits"},
      {"0:800#11", "at most 7FF"},
      {"0:12#11", "3 or 8 hex digits"},
      {"0:123", "no '#'"},
      {"0:123#R9", "one digit, 0 to 8"},
      {"0:123#112233445566778899", "more than 8"},
      {"0:20000004#0004000000000000", "error frame"},
      {"0:123##1", "CAN FD"},
      {"0:123#11x5", "needs a period"},
      {"0:123#11@", "the period is a number"},
      {"0:123#11@10", "the period is a number"},
      {"0:123#11@10us", "the period is a number"},
      {"0:123#11@ms", "the period is a number"},
      {"0:123#11@1.ms", "the period is a number"},
      {"0:123#11@1.5555ms", "the period is a number"},
      {"0:123#11@0.09ms", "0.1 ms to 3600 s"},
      {"0:123#11@3601s", "0.1 ms to 3600 s"},
      {"0:123#11@10msx0", "the count"},
      {"0:123#11@10msx", "the count"},
      {"0:123#11@10msx4294967296", "the count"},
      {"0:123#11@10msx5y", "the count"},
      {"0:123#11@10ms5", "unexpected text"},
      {"0:123#11@10ms  x5", "unexpected text"},
      {"0:123#11.22.33.44.55.66.77.88.99.00.11.22.33.44.55.66.77.88.99.00.11.22.33",
       "longer than 63"},
  };
  for (const Bad &c : cases) {
    SendSpec spec;
    const char *reason = ParseSendSpec(c.text, &spec);
    ASSERT_NE(reason, nullptr) << c.text;
    // The expected reason only has to appear somewhere in the refusal, not match it whole.
    EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.text << ": " << reason;
  }
}

} // namespace
