// The time column of frame lines in candump's -t notations: a table of lines
// (channel, time) and the text each gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/line_time.h"

namespace {

struct Line {
  uint8_t channel;
  int64_t wallUs;
  const char *text;
};

std::vector<std::string> TimeLines(char mode, const std::vector<Line> &lines, const tm *local) {
  LineTimes times;
  LineTimesReset(&times);
  std::vector<std::string> texts;
  for (const Line &line : lines) {
    char out[LINE_TIME_SIZE];
    size_t n = FormatLineTime(mode, &times, line.channel, line.wallUs, local, out);
    EXPECT_EQ(n, strlen(out));
    texts.push_back(out);
  }
  return texts;
}

std::vector<std::string> Expected(const std::vector<Line> &lines) {
  std::vector<std::string> texts;
  for (const Line &line : lines)
    texts.push_back(line.text);
  return texts;
}

TEST(LineTime, CandumpNotations) {
  tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  struct Case {
    const char *name;
    char mode;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"absolute", 'a',
       {{0, 1734000000123456, "(1734000000.123456)"},
        {1, 1734000000123457, "(1734000000.123457)"},
        {0, 5000001, "(0000000005.000001)"}, // ten digits of seconds at least
        {0, 17340000001234567, "(17340000001.234567)"}}},
      {"absolute with the local date", 'A',
       {{0, 1734000000000042, "(2024-12-02 03:04:05.000042)"},
        {1, 1734000000999999, "(2024-12-02 03:04:05.999999)"}}},
      {"delta to the previous line of any channel", 'd',
       {{0, 1000000000000000, "(000.000000)"},  // the first line
        {0, 1000000000001234, "(000.001234)"},
        {1, 1000000000002000, "(000.000766)"},  // channel 1 from channel 0's line
        {0, 1000000000002500, "(000.000500)"},  // channel 0 from channel 1's line
        {0, 1000000000002500, "(000.000000)"},  // the same time again
        {1, 1000001234567890, "(1234.565390)"}, // more than three digits
        {1, 1000001234567000, "(000.000000)"},  // a clock stepped back
        {1, 1000001234567500, "(000.000500)"}}},
      {"from the first line", 'z',
       {{1, 2000000, "(000.000000)"},
        {0, 2500000, "(000.500000)"},
        {1, 2500000, "(000.500000)"},
        {0, 1999999, "(000.000000)"}, // before the first: 0
        {0, 1002000000, "(1000.000000)"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimeLines(c.mode, c.lines, &local), Expected(c.lines));
  }
}

TEST(LineTime, OnlyCandumpsModes) {
  for (char mode : std::string("aAdz"))
    EXPECT_TRUE(LineTimeModeValid(mode)) << mode;
  for (char mode : std::string("DZxt0\0", 6))
    EXPECT_FALSE(LineTimeModeValid(mode)) << int(mode);
  EXPECT_EQ(TimeLines('x', {{0, 5, ""}}, nullptr), std::vector<std::string>{""});
}

} // namespace
