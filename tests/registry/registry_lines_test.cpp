// The registry file's line parser and the search over parsed lines, without
// files: each line is given as a heap block of exactly its length and
// terminator, so that AddressSanitizer sees a read past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/registry_lines.h"
#include "platform/registry.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A line in a block of its own.
struct Text {
  // Copies the string with its terminator into a heap block of exactly size() + 1 bytes, so a
  // parser that reads past the terminator leaves the block; length excludes the terminator, e.g.
  // "[]" gives length 2 in a 3-byte block.
  explicit Text(const std::string &s) : length(s.size()), bytes(new char[s.size() + 1]) {
    memcpy(bytes.get(), s.c_str(), s.size() + 1);
  }
  // Returns the block itself, so any pointer the parsed line keeps into it stays valid only while
  // this Text lives.
  const char *c_str() const { return bytes.get(); }
  size_t length;
  std::unique_ptr<char[]> bytes;
};

// The result points into the text: keep it alive while the result is used.
RegLine Parse(const Text &text) {
  RegLine line;
  // The length passed excludes the terminator, as the fuzz scan also passes it after trimming, so
  // the parser gets both the count and a terminated string.
  RegParseLine(text.c_str(), text.length, &line);
  return line;
}

// Built from pointer and length, because the path lies inside the line and is followed by the
// closing bracket rather than a terminator, e.g. "[hklm\\a]" gives "a".
std::string Path(const RegLine &line) { return std::string(line.path, line.pathLength); }

// Root names match whole and without case, in long or short form; a leading '-' marks a deletion,
// and roots other than the local machine give REG_LINE_OTHER_ROOT with no path to check.
TEST(RegistryLines, KeyLines) {
  struct Case {
    const char *text;
    RegLineKind kind;
    const char *path;   // below the root, for the good ones
    const char *reason; // for the bad ones
  };
  // An empty component anywhere, whether trailing, doubled or right after the root, is "empty key
  // name", while the bare root gives an empty path; a root one letter short shows that the root is
  // not matched by prefix.
  const Case cases[] = {
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento]", REG_LINE_KEY, "SOFTWARE\\Orvento", nullptr},
      {"[hklm\\a]", REG_LINE_KEY, "a", nullptr},
      {"[HKEY_LOCAL_MACHINE]", REG_LINE_KEY, "", nullptr},
      {"[-HKLM\\SOFTWARE\\Orvento]", REG_LINE_DELETE_KEY, "SOFTWARE\\Orvento", nullptr},
      {"[HKEY_CURRENT_USER\\SOFTWARE]", REG_LINE_OTHER_ROOT, nullptr, nullptr},
      {"[-hkcu\\SOFTWARE]", REG_LINE_OTHER_ROOT, nullptr, nullptr},
      {"[HKEY_PERFORMANCE_DATA]", REG_LINE_OTHER_ROOT, nullptr, nullptr},
      {"[HKEY_LOCAL_MACHIN\\SOFTWARE]", REG_LINE_BAD, nullptr, "unknown root key"},
      {"[]", REG_LINE_BAD, nullptr, "unknown root key"},
      {"[HKLM\\SOFTWARE", REG_LINE_BAD, nullptr, "closing ']' missing"},
      {"[", REG_LINE_BAD, nullptr, "closing ']' missing"},
      {"[HKLM\\]", REG_LINE_BAD, nullptr, "empty key name"},
      {"[HKLM\\a\\\\b]", REG_LINE_BAD, nullptr, "empty key name"},
      {"[HKLM\\a\\]", REG_LINE_BAD, nullptr, "empty key name"},
      {"[-HKLM]", REG_LINE_BAD, nullptr, "a root key cannot be deleted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Text text(c.text); // the line points into it
    RegLine line = Parse(text);
    EXPECT_EQ(line.kind, c.kind);
    // Even REG_LINE_BAD must set section, since the search treats any bracket line as ending the
    // current key.
    EXPECT_TRUE(line.section) << "a key line, good or bad, starts a section";
    // Only given for good lines: other roots and bad lines have no path to compare.
    if (c.path != nullptr) {
      EXPECT_EQ(Path(line), c.path);
    }
    if (c.reason != nullptr) {
      EXPECT_STREQ(line.reason, c.reason);
    }
  }
}

// Each good value line is decoded twice below, with a guard byte after the buffer, so a decoder
// writing one byte too many is caught.
TEST(RegistryLines, ValueLinesGiveTypeAndSize) {
  struct Case {
    const char *text;
    RegLineKind kind;
    uint32_t type;
    Bytes bytes;
    const char *reason;
  };
  // Text gains one zero byte, so "a.so" has size 5 and "" size 1; a dword is four little-endian
  // bytes, e.g. 00000031 gives 31 00 00 00; hex(N) keeps N as the type, and hex(1) equals
  // REGISTRY_TEXT with the bytes kept as written. A trailing comma is bad here because the line
  // does not end in a continuing backslash.
  const Case cases[] = {
      {"\"Dll\"=\"a.so\"", REG_LINE_VALUE, REGISTRY_TEXT, {'a', '.', 's', 'o', 0}, nullptr},
      {"@=\"\"", REG_LINE_VALUE, REGISTRY_TEXT, {0}, nullptr},
      {"\"a\\\"b\" = \"c\\\\d\"", REG_LINE_VALUE, REGISTRY_TEXT, {'c', '\\', 'd', 0}, nullptr},
      {"\"n\"=dword:00000031", REG_LINE_VALUE, REGISTRY_DWORD, {0x31, 0, 0, 0}, nullptr},
      {"\"n\"=DWORD:fffffffe", REG_LINE_VALUE, REGISTRY_DWORD, {0xfe, 0xff, 0xff, 0xff}, nullptr},
      {"\"n\"=hex:", REG_LINE_VALUE, REGISTRY_BYTES, {}, nullptr},
      {"\"n\"=hex:1,a0, ff", REG_LINE_VALUE, REGISTRY_BYTES, {0x01, 0xa0, 0xff}, nullptr},
      {"\"n\"=hex(2):41,00", REG_LINE_VALUE, REGISTRY_EXPANDABLE_TEXT, {0x41, 0x00}, nullptr},
      {"\"n\"=hex(7):61,00,00", REG_LINE_VALUE, 7, {0x61, 0, 0}, nullptr},
      {"\"n\"=hex(ffffffff):00", REG_LINE_VALUE, 0xffffffff, {0}, nullptr},
      {"\"n\"=hex(1):61,00", REG_LINE_VALUE, REGISTRY_TEXT, {0x61, 0}, nullptr},
      {"\"n\"=-", REG_LINE_DELETE_VALUE, 0, {}, nullptr},
      {"@=-", REG_LINE_DELETE_VALUE, 0, {}, nullptr},
      {"\"n\"=\"unterminated", REG_LINE_BAD, 0, {}, "closing quote missing"},
      {"\"n\"=\"a\\q\"", REG_LINE_BAD, 0, {}, "unknown escape (only \\\\ and \\\" are known)"},
      {"\"n\\q\"=\"a\"", REG_LINE_BAD, 0, {}, "unknown escape (only \\\\ and \\\" are known)"},
      {"\"n\"=\"a\" ;comment", REG_LINE_BAD, 0, {}, "text after the closing quote"},
      {"\"n\"=dword:123456789", REG_LINE_BAD, 0, {}, "dword needs 1 to 8 hex digits"},
      {"\"n\"=dword:", REG_LINE_BAD, 0, {}, "dword needs 1 to 8 hex digits"},
      {"\"n\"=hex:1,2,", REG_LINE_BAD, 0, {}, "hex bytes end with a comma"},
      {"\"n\"=hex:100", REG_LINE_BAD, 0, {},
       "hex bytes must be 1 or 2 hex digits separated by commas"},
      {"\"n\"=hex:1;2", REG_LINE_BAD, 0, {},
       "hex bytes must be 1 or 2 hex digits separated by commas"},
      {"\"n\"=hex(zz):00", REG_LINE_BAD, 0, {}, "hex(N) needs a hex type number N"},
      {"\"n\"=hex(2:00", REG_LINE_BAD, 0, {}, "hex(N) needs a hex type number N"},
      {"\"n\"=hexa:00", REG_LINE_BAD, 0, {}, "unknown value type"},
      {"\"n\"=qword:1", REG_LINE_BAD, 0, {}, "unknown value type"},
      {"\"n\"=", REG_LINE_BAD, 0, {}, "unknown value type"},
      {"\"n\" \"a\"", REG_LINE_BAD, 0, {}, "'=' missing after the value name"},
      {"\"n", REG_LINE_BAD, 0, {}, "closing quote missing"},
      {"n=\"a\"", REG_LINE_BAD, 0, {}, "neither a key, a value nor a comment"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Text text(c.text); // the line points into it
    RegLine line = Parse(text);
    EXPECT_EQ(line.kind, c.kind);
    // Value lines, good or bad, never start a section.
    EXPECT_FALSE(line.section);
    if (c.reason != nullptr) {
      EXPECT_STREQ(line.reason, c.reason);
    }
    // Bad and deletion lines carry no data to decode.
    if (c.kind != REG_LINE_VALUE)
      continue;
    EXPECT_EQ(line.type, c.type);
    // ASSERT rather than EXPECT: the comparison below reads c.bytes up to capacity and would run
    // past it if the sizes differed.
    ASSERT_EQ(line.size, c.bytes.size());
    // Decoded into exactly its size, then into one byte less: only what
    // fits is written, and the count is the whole size either way.
    for (uint32_t capacity : {line.size, line.size > 0 ? line.size - 1 : 0u}) {
      // One byte more than capacity is allocated and filled with 0xA5 as a guard; for an empty
      // value both capacities are 0 and the guard is the only byte.
      std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 1]);
      memset(out.get(), 0xA5, capacity + 1);
      uint32_t count = 0;
      const char *reason = nullptr;
      // The count is the full size even at one byte short, e.g. "a.so" into 4 bytes writes a . s o
      // and still reports 5, so a caller learns the size it needs.
      EXPECT_TRUE(RegDecodeData(line.data, out.get(), capacity, &count, &reason));
      EXPECT_EQ(count, line.size);
      EXPECT_EQ(Bytes(out.get(), out.get() + capacity), Bytes(c.bytes.begin(), c.bytes.begin() + capacity));
      EXPECT_EQ(out[capacity], 0xA5) << "written past the capacity";
    }
  }
}

// A line whose first character is ';' is empty whatever follows, even text that would parse as a
// key or a value.
TEST(RegistryLines, CommentsAndBlankLinesAreEmpty) {
  for (const char *text : {"", ";", "; [HKLM\\a]", ";\"Dll\"=\"x\""}) {
    EXPECT_EQ(Parse(Text(text)).kind, REG_LINE_EMPTY) << text;
  }
}

// Only a hex value line ending in a backslash continues, HEX included; an escaped backslash in
// quotes, a comment, an unfinished key, a dword, an unfinished name or an unknown hexa type do
// not.
TEST(RegistryLines, OnlyAHexValueContinues) {
  struct Case {
    const char *text;
    bool continues;
  };
  const Case cases[] = {
      {"\"Dll\"=hex:01,\\", true},    {"  @ = hex(2):41,\\", true}, {"\"Dll\"=HEX:\\", true},
      {"\"Dll\"=\"a\\\\\"", false},   {"; comment \\", false},      {"[HKLM\\a\\", false},
      {"\"Dll\"=dword:1\\", false},   {"\"Dll\\", false},           {"\"Dll\"=hexa:1,\\", false},
  };
  // The temporary Text lives to the end of the full expression, so the pointer stays valid for the
  // call.
  for (const Case &c : cases)
    EXPECT_EQ(RegContinues(Text(c.text).c_str()), c.continues) << c.text;
}

// The header match is exact and case-sensitive: only these two spellings pass.
TEST(RegistryLines, HeaderLines) {
  EXPECT_TRUE(RegIsHeader("Windows Registry Editor Version 5.00"));
  EXPECT_TRUE(RegIsHeader("REGEDIT4"));
  EXPECT_FALSE(RegIsHeader("Windows Registry Editor Version 4.00"));
  EXPECT_FALSE(RegIsHeader("regedit4"));
}

TEST(RegistryLines, NamesAndKeyPaths) {
  struct NameCase {
    const char *written; // as after the opening quote
    const char *wanted;
    bool same;
  };
  // The written name runs up to the unescaped closing quote; escapes are undone before a
  // comparison without case, a prefix is no match ("Dll" against "Dl"), and bytes above ASCII are
  // not folded.
  const NameCase names[] = {
      {"Dll\"=\"x\"", "dll", true},     {"DLL\"", "Dll", true},     {"Dll\"", "Dl", false},
      {"Dl\"", "Dll", false},           {"a\\\"b\"", "a\"B", true}, {"a\\\\b\"", "A\\b", true},
      {"\"", "", true},                 {"\"", "x", false},         {"\xC4\"", "\xE4", false},
  };
  for (const NameCase &c : names)
    EXPECT_EQ(RegNameIs(Text(c.written).c_str(), c.wanted), c.same) << c.written << " " << c.wanted;

  struct KeyCase {
    const char *inner;
    const char *outer;
    bool within;
  };
  // Inner is within outer when equal or below it at a backslash boundary, case ignored:
  // "SOFTWAREX" is not within "SOFTWARE", and the empty outer, the root, holds everything, but
  // nothing non-empty is within the empty inner.
  const KeyCase keys[] = {
      {"SOFTWARE\\Orvento", "software", true}, {"SOFTWARE", "SOFTWARE", true},
      {"SOFTWAREX", "SOFTWARE", false},        {"SOFT", "SOFTWARE", false},
      {"anything", "", true},                  {"", "", true},
      {"", "a", false},
  };
  for (const KeyCase &c : keys)
    EXPECT_EQ(RegKeyWithin(c.inner, strlen(c.inner), c.outer, strlen(c.outer)), c.within)
        << c.inner << " in " << c.outer;

  // A valid path is empty or components joined by single backslashes, none leading or trailing.
  for (const char *good : {"", "a", "a\\b", "SOFTWARE\\Orvento\\Quazel"})
    EXPECT_TRUE(RegValidKeyPath(good, strlen(good))) << good;
  for (const char *bad : {"\\", "\\a", "a\\", "a\\\\b"})
    EXPECT_FALSE(RegValidKeyPath(bad, strlen(bad))) << bad;
}

// Lines go through the search in order; the position of each is its index.
TEST(RegistryLines, SearchFollowsTheFileInOrder) {
  const char *KEY = "SOFTWARE\\Q";
  struct Case {
    const char *what;
    std::vector<const char *> lines;
    bool exists;
    long valueAt; // -1: not found
    std::vector<std::string> skipped; // the reasons, in order
  };
  // The index passed for each line is its position, so valueAt names the winning line: a later
  // assignment of the same name, case ignored, replaces an earlier one; a value deletion clears
  // it; deleting the key or a parent ends the key so later values belong to none; a key below
  // makes KEY exist without lending its values.
  const Case cases[] = {
      {"value in the key", {"[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\""}, true, 1, {}},
      {"the later value wins",
       {"[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\"", "\"dll\"=hex:00"}, true, 2, {}},
      {"deleted, then set again",
       {"[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\"", "\"Dll\"=-", "[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"b\""},
       true, 4, {}},
      {"deleted value", {"[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\"", "\"Dll\"=-"}, true, -1, {}},
      {"key below counts, its value does not",
       {"[HKLM\\SOFTWARE\\Q\\sub]", "\"Dll\"=\"a\""}, true, -1, {}},
      {"a key of the same prefix", {"[HKLM\\SOFTWARE\\QQ]", "\"Dll\"=\"a\""}, false, -1, {}},
      {"the parent deleted", {"[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\"", "[-HKLM\\SOFTWARE]"}, false,
       -1, {}},
      {"a sibling deleted", {"[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\"", "[-HKLM\\SOFTWARE\\R]"}, true,
       1, {}},
      {"values below a deletion belong to no key",
       {"[HKLM\\SOFTWARE\\Q]", "[-HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\""}, false, -1, {}},
      {"another root", {"[HKCU\\SOFTWARE\\Q]", "\"Dll\"=\"a\""}, false, -1, {}},
      {"a value before any key",
       {"\"Dll\"=\"a\"", "[HKLM\\SOFTWARE\\Q]"}, true, -1, {"value before any key"}},
      {"a bad key line ends the key",
       {"[HKLM\\SOFTWARE\\Q]", "[HKLM\\]", "\"Dll\"=\"a\""}, true, -1, {"empty key name"}},
      {"a bad value line is skipped",
       {"[HKLM\\SOFTWARE\\Q]", "\"Dll\"=\"a\"", "\"Dll\"=bad"}, true, 1, {"unknown value type"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The key length is passed explicitly, and the value name is matched without case.
    RegSearch s = RegSearchStart(KEY, strlen(KEY), "Dll");
    std::vector<std::string> skipped;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      Text text(c.lines[i]);
      // Parse's result points into text, which lives to the end of this iteration; a non-null
      // return is the reason the line was skipped.
      if (const char *reason = RegSearchLine(&s, Parse(text), static_cast<long>(i)))
        skipped.push_back(reason);
    }
    EXPECT_EQ(s.keyExists, c.exists);
    EXPECT_EQ(s.valueFound, c.valueAt >= 0);
    if (c.valueAt >= 0) {
      EXPECT_EQ(s.valuePosition, c.valueAt);
    }
    EXPECT_EQ(skipped, c.skipped);
  }
}

// An empty path with no value name: the root exists before any line is seen.
TEST(RegistryLines, SearchForTheRootAndUnreadableLines) {
  RegSearch root = RegSearchStart("", 0, nullptr);
  EXPECT_TRUE(root.keyExists) << "the root always exists";

  // A section line that could not be read ends the key before it.
  RegSearch s = RegSearchStart("a", 1, "v");
  RegSearchLine(&s, Parse(Text("[HKLM\\a]")), 0);
  // false marks an unread line that was no section, so the key stays current and the value at
  // position 2 still belongs to it.
  RegSearchUnreadable(&s, false);
  RegSearchLine(&s, Parse(Text("\"v\"=\"1\"")), 2);
  EXPECT_TRUE(s.valueFound);
  RegSearchUnreadable(&s, true);
  // After an unreadable section line this value belongs to no key, so the position stays at 2, not
  // 4.
  RegSearchLine(&s, Parse(Text("\"v\"=\"2\"")), 4);
  EXPECT_EQ(s.valuePosition, 2);
}

} // namespace
