// --quiet and --time in whole runs on qzsim: which lines a quiet run keeps,
// the time column in each notation, and the options refused. And --view
// refused where it cannot draw.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> TWO_CHANNELS = {"qzsim", "0", "2",  "255", "c3", "49", "fa",
                                               "1111",  "255", "c3", "49",  "fa", "1111"};
const std::vector<std::string> NO_STAMPS = {"qzsim", "0", "2",  "255", "c3", "49", "fa",
                                            "1110",  "255", "c3", "49", "fa", "1110"};

// Keys 4, 6 and 7 then x: two frames sent, each confirmed on its channel and
// received on the other. The lines of the run.
std::string SendTwoFrames(const std::vector<std::string> &options,
                          const std::vector<std::string> &positional) {
  Process p(Command(options, positional), Input::TerminalSplit, {NO_REGISTRY});
  if (!p.Start())
    return "";
  p.SendWhen(PRESS_4, "4");
  p.SendWhen("BusOn channel 0\n", "6");
  p.SendWhen("Tx on channel 0\n", "");
  p.Pause(300ms);
  p.Send("7");
  p.WaitFor("Tx on channel 1\n");
  p.Pause(300ms);
  p.Send("x");
  p.SendWhen(END_PROMPT, "x");
  p.Wait();
  return p.Output();
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

std::string Normalized(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return WithoutTimeStamps(WithoutBuildDate(text));
}

// The time column's text, after "Time:".
std::string Column(const std::string &line) {
  size_t at = line.find("Time:");
  return at == std::string::npos ? "" : line.substr(at + 5);
}

std::vector<std::string> FrameLines(const std::string &out) {
  std::vector<std::string> lines;
  for (const std::string &line : Lines(out))
    if (line.rfind("RX", 0) == 0 || line.rfind("TX", 0) == 0)
      lines.push_back(line);
  return lines;
}

TEST(FrameLines, QuietKeepsEveryLineButTheFrames) {
  std::string plain = SendTwoFrames({}, TWO_CHANNELS);
  std::string quiet = SendTwoFrames({"--quiet"}, TWO_CHANNELS);
  ASSERT_EQ(FrameLines(plain).size(), 4u) << plain;
  EXPECT_TRUE(FrameLines(quiet).empty()) << quiet;
  std::vector<std::string> rest;
  for (const std::string &line : Lines(plain))
    if (line.rfind("RX", 0) != 0 && line.rfind("TX", 0) != 0)
      rest.push_back(line);
  EXPECT_EQ(Normalized(rest), Normalized(Lines(quiet)));
}

TEST(FrameLines, TimeColumnInEachNotation) {
  struct Case {
    std::string mode;
    const std::vector<std::string> *positional;
    std::string pattern; // of each frame line's time column
  };
  const Case cases[] = {
      {"a", &TWO_CHANNELS, R"( Time:\(\d{10}\.\d{6}\)$)"},
      {"A", &TWO_CHANNELS, R"( Time:\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\)$)"},
      {"d", &TWO_CHANNELS, R"( Time:\(\d{3}\.\d{6}\)$)"},
      {"z", &TWO_CHANNELS, R"( Time:\(\d{3}\.\d{6}\)$)"},
      {"z", &NO_STAMPS, R"( Time:\(\d{3}\.\d{6}\)$)"}, // a frame without a stamp gets one
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    std::string out = SendTwoFrames({"--time=" + c.mode}, *c.positional);
    std::vector<std::string> lines = FrameLines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    for (const std::string &line : lines) {
      EXPECT_TRUE(std::regex_search(line, std::regex(c.pattern))) << line;
      EXPECT_EQ(Count(line, "Time:"), 1u) << line;
    }
    if (c.mode == "d") {
      // The confirmation and the reception of one frame carry one stamp:
      // the second of each pair is 0 from the first, whatever its channel.
      EXPECT_EQ(Column(lines[1]), "(000.000000)") << lines[1];
      EXPECT_EQ(Column(lines[3]), "(000.000000)") << lines[3];
      EXPECT_NE(Column(lines[2]), "(000.000000)") << lines[2];
    }
    if (c.mode == "z") {
      EXPECT_EQ(Column(lines[0]), "(000.000000)") << lines[0];
      EXPECT_NE(Column(lines[2]), "(000.000000)") << lines[2];
    }
  }
}

TEST(FrameLines, BadValuesAndAViewWithoutATerminalAreRefused) {
  struct Case {
    std::vector<std::string> options; // after the positional arguments
    std::string line;
  };
  const Case cases[] = {
      {{"--time=x"}, "zoruda2: option --time: 'x': the time is a (seconds since 1970), A (local "
                     "date), d (since the previous line) or z (since the first line)\n"},
      {{"--time=dd"}, "zoruda2: option --time: 'dd': the time is a (seconds since 1970), A "
                      "(local date), d (since the previous line) or z (since the first line)\n"},
      {{"--time"}, "zoruda2: option --time needs a value\n"},
      {{"--quiet=1"}, "zoruda2: option --quiet takes no value\n"},
      {{"--view"}, "zoruda2: option --view: standard output is not a terminal\n"},
      {{"--view=1"}, "zoruda2: option --view takes no value\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> args = TWO_CHANNELS;
    args.insert(args.end(), c.options.begin(), c.options.end());
    Ran r = RunToEnd(Args(args), {NO_REGISTRY});
    EXPECT_EQ(r.status.exitCode, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
}

// On a terminal that takes no cursor movement, or one whose kind is not
// known, the table would be escape sequences on the screen.
TEST(FrameLines, AViewOnATerminalThatCannotDrawIsRefused) {
  struct Case {
    const char *env; // "TERM" alone: not set
    std::string line;
  };
  const Case cases[] = {
      {"TERM=dumb", "zoruda2: option --view: TERM=dumb: the terminal cannot draw a screen\n"},
      {"TERM", "zoruda2: option --view: TERM is not set: the terminal may not draw a screen\n"},
      {"TERM=", "zoruda2: option --view: TERM is not set: the terminal may not draw a screen\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env);
    std::vector<std::string> args = TWO_CHANNELS;
    args.push_back("--view");
    Process p(Args(args), Input::Terminal, {NO_REGISTRY, c.env});
    ASSERT_TRUE(p.Start());
    EXPECT_EQ(p.Wait().exitCode, 2);
    EXPECT_EQ(p.Errors(), c.line);
    EXPECT_EQ(p.Output(), "");
  }
}

} // namespace
