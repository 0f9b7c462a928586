// The prompt's line editor: key sequences in, the line shown, the entry and
// the history out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/view/line_edit.h"

namespace {

// Keys in a small notation: characters as they are, and {UP} {DOWN} {LEFT}
// {RIGHT} {HOME} {END} {DEL} {INS} {F1} {BS} {DELCHAR} {ENTER} {LF} {ESC}
// {TAB}; {0UP} {0LEFT} {0DEL} the keypad's, with the prefix 0.
std::vector<int> Keys(const std::string &text) {
  // Maps one brace name to the codes LineEditKey is fed for that key.
  struct Named {
    const char *name;
    std::vector<int> codes;
  };
  // Extended keys come as two codes: 0xE0 then a scan code, or 0 then the scan code for F1 and for
  // the 0-prefixed keypad keys. The cases below expect each such pair to act as one key.
  static const Named NAMES[] = {
      {"UP", {0xE0, 72}},   {"DOWN", {0xE0, 80}}, {"LEFT", {0xE0, 75}}, {"RIGHT", {0xE0, 77}},
      {"HOME", {0xE0, 71}}, {"END", {0xE0, 79}},  {"DEL", {0xE0, 83}},  {"INS", {0xE0, 82}},
      {"F1", {0, 59}},      {"BS", {8}},          {"DELCHAR", {127}},   {"ENTER", {13}},
      {"LF", {10}},         {"ESC", {27}},        {"TAB", {9}},         {"0UP", {0, 72}},
      {"0LEFT", {0, 75}},   {"0DEL", {0, 83}},
  };
  std::vector<int> codes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      // The cast through unsigned char makes bytes above 0x7F into codes 128 to 255 rather than
      // negative ints.
      codes.push_back(static_cast<unsigned char>(text[i]));
      continue;
    }
    size_t end = text.find('}', i);
    std::string name = text.substr(i + 1, end - i - 1);
    bool found = false;
    for (const Named &n : NAMES)
      if (name == n.name) {
        codes.insert(codes.end(), n.codes.begin(), n.codes.end());
        found = true;
      }
    // An unknown name fails the test but adds no codes; i still jumps to the closing brace.
    EXPECT_TRUE(found) << name;
    i = end;
  }
  return codes;
}

// One editor is shared by all tests, and each test resets it first, so no history carries over
// from another test.
LineEdit g_edit;

struct Outcome {
  std::string line;
  unsigned cursor;
  LineEditResult last;
  std::vector<std::string> entries; // every LINE_ENTERED's entry
};

// Feeds every code to LineEditKey and copies g_edit.entry right after each LINE_ENTERED, then
// renders the line and the cursor. last stays LINE_EDITING when there are no keys.
Outcome Type(const std::string &keys) {
  Outcome o{};
  o.last = LINE_EDITING;
  for (int code : Keys(keys)) {
    o.last = LineEditKey(&g_edit, code);
    if (o.last == LINE_ENTERED)
      o.entries.push_back(g_edit.entry);
  }
  char line[128];
  LineEditShow(&g_edit, line, sizeof line, &o.cursor);
  o.line = line;
  return o;
}

TEST(LineEdit, KeySequences) {
  struct Case {
    const char *name;
    const char *keys;
    const char *line;
    unsigned cursor;
    LineEditResult last;
    std::vector<std::string> entries;
  };
  // The cursor counts columns from the start of the prompt: "send> " is 6, so 14 typed characters
  // put it at 20.
  const Case cases[] = {
      {"typing", "0:123#DEADBEEF", "send> 0:123#DEADBEEF", 20, LINE_EDITING, {}},
      {"Enter gives the entry and empties the line", "0:123#01{ENTER}", "send> ", 6,
       LINE_ENTERED, {"0:123#01"}},
      {"line feed is Enter too", "1:7FF#R{LF}", "send> ", 6, LINE_ENTERED, {"1:7FF#R"}},
      {"Esc cancels", "0:123{ESC}", "send> ", 6, LINE_CANCELLED, {}},
      {"Enter on an empty line cancels", "{ENTER}", "send> ", 6, LINE_CANCELLED, {}},
      {"Backspace both codes", "0:1234{BS}{DELCHAR}5", "send> 0:125", 11, LINE_EDITING, {}},
      {"Backspace at the start", "{BS}{BS}a", "send> a", 7, LINE_EDITING, {}},
      {"moving and inserting", "0:23{HOME}{RIGHT}{RIGHT}1{END}#", "send> 0:123#", 12,
       LINE_EDITING, {}},
      {"Del under the cursor", "0:1x23{LEFT}{LEFT}{LEFT}{DEL}{DEL}", "send> 0:13", 9,
       LINE_EDITING, {}},
      {"Left and Right stop at the ends", "ab{LEFT}{LEFT}{LEFT}{RIGHT}{RIGHT}{RIGHT}c",
       "send> abc", 9, LINE_EDITING, {}},
      {"function and other extended keys are dropped whole", "a{F1}{INS}b", "send> ab", 8,
       LINE_EDITING, {}},
      {"the keys above with the prefix 0", "a{ENTER}bcd{0LEFT}{0LEFT}{0DEL}{0UP}", "send> a", 7,
       LINE_EDITING, {"a"}},
      {"and what they left", "bcd{0LEFT}{0LEFT}{0DEL}", "send> bd", 7, LINE_EDITING, {}},
      {"control codes are ignored", "a{TAB}\x03" "b", "send> ab", 8, LINE_EDITING, {}},
      {"Up and Down through the history, the typed line kept",
       "a{ENTER}b{ENTER}c{ENTER}d{UP}", "send> c", 7, LINE_EDITING, {"a", "b", "c"}},
      {"Up past the oldest stays there", "a{ENTER}b{ENTER}{UP}{UP}{UP}", "send> a", 7,
       LINE_EDITING, {"a", "b"}},
      {"Down back to the typed line", "a{ENTER}b{ENTER}xy{UP}{UP}{DOWN}{DOWN}{DOWN}",
       "send> xy", 8, LINE_EDITING, {"a", "b"}},
      {"an entry brought back and edited", "0:1#{ENTER}{UP}2{ENTER}{UP}", "send> 0:1#2", 11,
       LINE_EDITING, {"0:1#", "0:1#2"}},
      {"the same entry twice is kept once", "a{ENTER}a{ENTER}b{ENTER}{UP}{UP}{UP}", "send> a",
       7, LINE_EDITING, {"a", "a", "b"}},
      {"Esc while browsing closes with an empty line", "a{ENTER}{UP}{ESC}", "send> ", 6,
       LINE_CANCELLED, {"a"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty history, so the history cases build theirs within their own
    // keys.
    LineEditReset(&g_edit, "send> ");
    LineEditOpen(&g_edit);
    Outcome o = Type(c.keys);
    EXPECT_EQ(o.line, c.line);
    EXPECT_EQ(o.cursor, c.cursor);
    EXPECT_EQ(o.last, c.last);
    EXPECT_EQ(o.entries, c.entries);
  }
}

TEST(LineEdit, TheHistoryKeepsTheLastTwentyAcrossOpenings) {
  LineEditReset(&g_edit, "send> ");
  // 25 entries, each typed after an Open. The history keeps e5 to e24, so 30 Ups stop at e5 and
  // one Down then gives e6.
  for (int i = 0; i < 25; ++i) {
    LineEditOpen(&g_edit);
    Type("e" + std::to_string(i) + "{ENTER}");
  }
  LineEditOpen(&g_edit);
  std::string ups;
  for (int i = 0; i < 30; ++i)
    ups += "{UP}";
  EXPECT_EQ(Type(ups).line, "send> e5");
  EXPECT_EQ(Type("{DOWN}").line, "send> e6");
  LineEditReset(&g_edit, "send> ");
  // No history after the reset, so Up leaves the empty line.
  EXPECT_EQ(Type("{UP}").line, "send> ") << "a reset forgets the history";
}

TEST(LineEdit, TheLineHoldsAtMostOneSendValue) {
  LineEditReset(&g_edit, "send> ");
  LineEditOpen(&g_edit);
  // Ten more sevens than fit: only LINE_EDIT_CHARS of them are kept, and a character inserted at
  // the start is refused while the line is full.
  Outcome o = Type(std::string(LINE_EDIT_CHARS + 10, '7'));
  EXPECT_EQ(o.line, "send> " + std::string(LINE_EDIT_CHARS, '7'));
  EXPECT_EQ(Type("{HOME}x").line, "send> " + std::string(LINE_EDIT_CHARS, '7'));
  EXPECT_EQ(Type("{END}{BS}{HOME}x").line, "send> x" + std::string(LINE_EDIT_CHARS - 1, '7'))
      << "room again after a Backspace";
}

TEST(LineEdit, ARefusedEntryComesBackWithItsReasonUntilTheNextKey) {
  LineEditReset(&g_edit, "send> ");
  LineEditOpen(&g_edit);
  ASSERT_EQ(Type("0:12#ZZ{ENTER}").last, LINE_ENTERED);
  // After an Enter, LineEditRefuse brings the entered line back with the cursor at its end (6 + 7
  // = 13) and sets reason; the next key clears reason.
  LineEditRefuse(&g_edit, "the data must be pairs of hex digits");
  char line[128];
  unsigned cursor;
  LineEditShow(&g_edit, line, sizeof line, &cursor);
  EXPECT_STREQ(line, "send> 0:12#ZZ");
  EXPECT_EQ(cursor, 13u);
  EXPECT_STREQ(g_edit.reason, "the data must be pairs of hex digits");
  Outcome o = Type("{BS}{BS}00{ENTER}");
  EXPECT_STREQ(g_edit.reason, "");
  EXPECT_EQ(o.entries, std::vector<std::string>{"0:12#00"});
  EXPECT_EQ(Type("{UP}").line, "send> 0:12#00");
  EXPECT_EQ(Type("{UP}").line, "send> 0:12#ZZ") << "the refused entry is in the history";
}

TEST(LineEdit, ShowCutsToTheBuffer) {
  LineEditReset(&g_edit, "send> ");
  LineEditOpen(&g_edit);
  Type("0:123#DEADBEEF");
  char line[10];
  unsigned cursor;
  // The return value and the text are cut to size - 1 characters to leave room for the terminator,
  // while the cursor still reports the full position, 20.
  EXPECT_EQ(LineEditShow(&g_edit, line, sizeof line, &cursor), 9u);
  EXPECT_STREQ(line, "send> 0:1");
  EXPECT_EQ(cursor, 20u);
  EXPECT_EQ(LineEditShow(&g_edit, line, 4, &cursor), 3u);
  EXPECT_STREQ(line, "sen");
}

} // namespace
