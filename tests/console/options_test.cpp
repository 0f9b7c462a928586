#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "console/options.h"

namespace {

// A table of test options that records what each row was given.
std::vector<std::string> g_taken;

bool Record(const char *name, const char *value) {
  g_taken.push_back(std::string(name) + "=" + (value ? value : "(none)"));
  return true;
}
bool TakeFlag(const char *value, char *) { return Record("flag", value); }
bool TakeNeeds(const char *value, char *) { return Record("needs", value); }
bool TakeMaybe(const char *value, char *) { return Record("maybe", value); }
bool TakeMany(const char *value, char *) { return Record("many", value); }
bool TakePicky(const char *value, char *reason) {
  if (std::string(value) == "good")
    return Record("picky", value);
  snprintf(reason, OPTION_REASON_SIZE, "'%s' is not good", value);
  return false;
}

const OptionSpec TABLE[] = {
    {"flag", OPTION_FLAG, false, TakeFlag},
    {"needs", OPTION_VALUE_REQUIRED, false, TakeNeeds},
    {"maybe", OPTION_VALUE_OPTIONAL, false, TakeMaybe},
    {"many", OPTION_VALUE_REQUIRED, true, TakeMany},
    {"picky", OPTION_VALUE_REQUIRED, false, TakePicky},
};

struct Outcome {
  bool ok;
  std::vector<std::string> taken;
  std::vector<std::string> positional; // the program name left out
  int positionalCount;
  std::string errors;
};

Outcome Parse(std::vector<const char *> args) {
  args.insert(args.begin(), "zoruda2");
  g_taken.clear();
  PositionalArgs positional;
  FdCapture errors(STDERR_FILENO);
  Outcome o;
  o.ok = ParseOptionsWith(TABLE, sizeof TABLE / sizeof TABLE[0], static_cast<int>(args.size()),
                          args.data(), &positional);
  o.errors = errors.Finish();
  o.taken = g_taken;
  o.positionalCount = positional.count - 1;
  for (int i = 1; i < positional.count && i < POSITIONAL_KEPT; ++i)
    o.positional.push_back(positional.args[i]);
  return o;
}

using Strings = std::vector<std::string>;
const Strings ONE_SET = {"qzsim", "0", "1", "255", "c3", "49", "fa", "1001"};

TEST(Options, ACommandLineWithoutOptionsIsPositionalAsGiven) {
  // Arguments that do not begin with "--" stay positional, so an old command
  // line gets its usage and key as before.
  Outcome o = Parse({"-h", "-", "-help", "x", "h--"});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.positional, (Strings{"-h", "-", "-help", "x", "h--"}));
  EXPECT_TRUE(o.taken.empty());
  EXPECT_EQ(o.errors, "");
}

TEST(Options, OptionsStandAnywhereAndTakeTheirValues) {
  Outcome o = Parse({"--flag", "qzsim", "0", "--needs", "-5", "1", "255", "c3", "49", "fa",
                     "1001", "--many=a", "--many", "--b", "--picky=good"});
  ASSERT_TRUE(o.ok) << o.errors;
  EXPECT_EQ(o.taken, (Strings{"flag=(none)", "needs=-5", "many=a", "many=--b", "picky=good"}));
  EXPECT_EQ(o.positional, (Strings{"qzsim", "0", "1", "255", "c3", "49", "fa", "1001"}));
}

// An optional value as the next argument is taken only when the positional
// arguments then make a valid command line and would not otherwise.
TEST(Options, AnOptionalValueIsTheNextArgumentOnlyWhenTheCountSaysSo) {
  struct Case {
    std::vector<const char *> args;
    const char *taken;
    int positional;
  };
  const Case cases[] = {
      {{"--maybe", "out.log", "qzsim", "0", "1", "255", "c3", "49", "fa", "1001"},
       "maybe=out.log", 8},
      {{"--maybe", "qzsim", "0", "1", "255", "c3", "49", "fa", "1001"}, "maybe=(none)", 8},
      {{"qzsim", "0", "1", "255", "c3", "49", "fa", "1001", "--maybe", "out.log"},
       "maybe=out.log", 8},
      {{"--maybe", "f", "q", "0", "2", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "maybe=f", 13},
      {{"--maybe", "q", "0", "2", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "maybe=(none)", 13},
      // A wrong command line either way: the value stays positional.
      {{"--maybe", "out.log", "qzsim"}, "maybe=(none)", 2},
      // Never an argument that begins with "-".
      {{"--maybe", "-1", "qzsim", "0", "1", "255", "c3", "49", "fa", "1001"}, "maybe=(none)", 9},
      {{"--maybe=", "qzsim"}, "maybe=", 1},
  };
  for (const Case &c : cases) {
    Outcome o = Parse(c.args);
    ASSERT_TRUE(o.ok) << o.errors;
    EXPECT_EQ(o.taken, (Strings{c.taken})) << c.args[1];
    EXPECT_EQ(o.positionalCount, c.positional) << c.args[1];
  }
}

// With the short form's option the interface name alone is a whole command
// line: an optional value is the next argument when that leaves the name
// alone.
TEST(Options, WithTheShortFormAnOptionalValueLeavesTheNameAlone) {
  bool (*takeRate)(const char *, char *) = [](const char *value, char *) {
    return Record("bitrate", value);
  };
  const OptionSpec table[] = {{"maybe", OPTION_VALUE_OPTIONAL, false, TakeMaybe},
                              {"bitrate", OPTION_VALUE_REQUIRED, false, takeRate}};
  struct Case {
    std::vector<const char *> args;
    Strings taken;
    int positional;
  };
  const Case cases[] = {
      {{"--maybe", "10", "qzsim", "--bitrate=1M"}, {"maybe=10", "bitrate=1M"}, 1},
      {{"--maybe", "qzsim", "--bitrate", "1M"}, {"maybe=(none)", "bitrate=1M"}, 1},
      {{"qzsim", "--bitrate=1M", "--maybe", "out.log"}, {"bitrate=1M", "maybe=out.log"}, 1},
      // Not a command line either way: the value stays positional.
      {{"--maybe", "10", "qzsim", "0", "--bitrate=1M"}, {"maybe=(none)", "bitrate=1M"}, 3},
      // The positional form's counts no longer make a command line.
      {{"--maybe", "10", "q", "0", "1", "255", "00", "14", "fa", "1111", "--bitrate=1M"},
       {"maybe=(none)", "bitrate=1M"},
       9},
  };
  for (const Case &c : cases) {
    std::vector<const char *> args = c.args;
    args.insert(args.begin(), "zoruda2");
    g_taken.clear();
    PositionalArgs positional;
    ASSERT_TRUE(
        ParseOptionsWith(table, 2, static_cast<int>(args.size()), args.data(), &positional));
    EXPECT_EQ(g_taken, c.taken) << c.args[1];
    EXPECT_EQ(positional.count - 1, c.positional) << c.args[1];
  }
}

TEST(Options, RefusalsAreOneLineOnStandardError) {
  struct Case {
    std::vector<const char *> args;
    const char *line;
  };
  const Case cases[] = {
      {{"--flag=1"}, "zoruda2: option --flag takes no value\n"},
      {{"qzsim", "--needs"}, "zoruda2: option --needs needs a value\n"},
      {{"--needs=a", "--needs", "b"}, "zoruda2: option --needs may be given once\n"},
      {{"--maybe", "--maybe"}, "zoruda2: option --maybe may be given once\n"},
      {{"--picky", "bad"}, "zoruda2: option --picky: 'bad' is not good\n"},
      // Anything else that begins with "--" is no positional argument: it is
      // named, with the option it most likely meant (the only one it begins,
      // else one or two edits away, but not for a word that short).
      {{"qzsim", "--needs2"}, "zoruda2: unknown option --needs2 (did you mean --needs?)\n"},
      {{"--mabye=1"}, "zoruda2: unknown option --mabye=1 (did you mean --maybe?)\n"},
      {{"--fleg"}, "zoruda2: unknown option --fleg (did you mean --flag?)\n"},
      {{"--PICKY", "good"}, "zoruda2: unknown option --PICKY (did you mean --picky?)\n"},
      {{"--pi"}, "zoruda2: unknown option --pi (did you mean --picky?)\n"},
      {{"--ma"}, "zoruda2: unknown option --ma\n"},
      {{"--mxyz"}, "zoruda2: unknown option --mxyz\n"},
      {{"--"}, "zoruda2: unknown option --\n"},
      {{"--HELP"}, "zoruda2: unknown option --HELP (did you mean --help?)\n"},
      {{"--vers"}, "zoruda2: unknown option --vers (did you mean --version?)\n"},
      {{"--help", "x"}, "zoruda2: option --help stands alone on the command line\n"},
      {{"x", "--version"}, "zoruda2: option --version stands alone on the command line\n"},
      {{"--a\nb\x1b\x7f\tc\r"}, "zoruda2: unknown option --a\\nb\\x1b\\x7f\\tc\\r\n"},
      {{"--picky", "a\nb"}, "zoruda2: option --picky: 'a\\nb' is not good\n"},
      // A value that must follow its option is never taken for one.
      {{"--picky", "--flag"}, "zoruda2: option --picky: '--flag' is not good\n"},
  };
  for (const Case &c : cases) {
    Outcome o = Parse(c.args);
    EXPECT_FALSE(o.ok) << c.line;
    EXPECT_EQ(o.errors, c.line);
  }
}

TEST(Options, ManyPositionalArgumentsAreCountedBeyondThoseKept) {
  std::vector<const char *> args(40, "a");
  Outcome o = Parse(args);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.positionalCount, 40);
  EXPECT_EQ(o.positional.size(), static_cast<size_t>(POSITIONAL_KEPT - 1));
}

} // namespace
