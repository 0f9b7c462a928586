// The registry file: syntax, key and value lookup, buffer limits, the
// header and key handles. Each test writes real files into a fresh
// temporary directory and points ZORUDA2_REGISTRY at one of them.
#include "tests/registry/registry_fixture.h"

namespace {

using namespace registry_test;

// Text gains one zero byte; a dword is four little-endian bytes from 1 to 8 hex digits, e.g.
// DEADbeef gives EF BE AD DE; hex digits ignore case and spaces around commas, and a hex list
// continues over lines ending in a backslash, with CRLF and leading tabs or spaces on the next
// line.
TEST_F(RegistryTest, ValueSyntaxesGiveTheirStoredBytes) {
  struct Case {
    std::string data; // what follows "Value"=
    Bytes bytes;
  };
  const Case cases[] = {
      {"\"abc\"", Text("abc")},
      {"\"\"", Bytes{0}},
      {"\"a\\\\b\\\"c\"", Text("a\\b\"c")},
      {"\"/opt/qz sim/lib;x=[1].so\"", Text("/opt/qz sim/lib;x=[1].so")},
      {"\"\xC3\xA9t\xC3\xA9\"", Text("\xC3\xA9t\xC3\xA9")},
      {"dword:00000031", Bytes{0x31, 0, 0, 0}},
      {"dword:DEADbeef", Bytes{0xEF, 0xBE, 0xAD, 0xDE}},
      {"dword:1", Bytes{1, 0, 0, 0}},
      {"hex:31,00", Bytes{0x31, 0x00}},
      {"hex:", Bytes{}},
      {"hex: 1 , fF ,0A", Bytes{0x01, 0xFF, 0x0A}},
      {"hex(2):41,00", Bytes{0x41, 0x00}},
      {"hex(7):61,00,00", Bytes{0x61, 0x00, 0x00}},
      {"HEX(b):01,02,03,04,05,06,07,08", Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
      {"hex:01,02,\\\n  03,04", Bytes{1, 2, 3, 4}},
      {"hex(2):41,\\ \r\n  42,\\\r\n\t00", Bytes{0x41, 0x42, 0x00}},
      {"hex:01,\\\n  02\\\n  ,03", Bytes{1, 2, 3}},
  };
  for (const Case &c : cases) {
    Write(std::string(HEADER) + SECTION + "\"Value\"=" + c.data + "\n\"After\"=\"ok\"\n");
    Query q = GetValue("Value");
    ASSERT_TRUE(q.keyOpened) << c.data;
    EXPECT_TRUE(q.ok) << c.data;
    EXPECT_EQ(q.bytes, c.bytes) << c.data;
    // Every syntax here is valid, so any warning would mean a line was misread.
    EXPECT_EQ(q.warnings, "") << c.data;
    // A continued value must stop where its last line ends and not swallow the following "After"
    // line.
    EXPECT_EQ(GetValue("After").bytes, Text("ok")) << "the line after " << c.data;
  }
}

// Key paths, root names and value names compare without case; escapes in a name are undone first,
// and an unquoted @ is the default value, asked for as "" or as nullptr, as is a quoted empty
// name.
TEST_F(RegistryTest, NamesCompareWithoutCase) {
  struct Case {
    const char *section;
    const char *value; // the value line
    const char *key;   // opened
    const char *name;  // asked for
  };
  const Case cases[] = {
      {"[hkey_local_machine\\software\\orvento\\quazel\\interfaces\\QZSIM]", "\"DLL\"=\"x\"", KEY,
       "dll"},
      {"[HKLM\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\qzsim]", "\"Dll\"=\"x\"",
       "software\\ORVENTO\\quazel\\interfaces\\QzSim", "Dll"},
      {SECTION, "\"we\\\\i\\\"rd\"=\"x\"", KEY, "WE\\I\"RD"},
      {SECTION, "@=\"x\"", KEY, ""},
      {SECTION, "@ = \"x\"", KEY, nullptr},
      {SECTION, "\"\"=\"x\"", KEY, ""},
      {SECTION, "\"Dll\" = \"x\"", KEY, "Dll"},
  };
  for (const Case &c : cases) {
    Write(std::string(HEADER) + c.section + "\n" + c.value + "\n");
    Query q = Get(c.key, c.name);
    EXPECT_TRUE(q.ok) << c.section << " " << c.value;
    EXPECT_EQ(q.bytes, Text("x")) << c.value;
    EXPECT_EQ(q.warnings, "") << c.value;
  }
  // "@" in quotes is a value of that name, not the default value.
  Write(std::string(HEADER) + SECTION + "\"@\"=\"x\"\n");
  EXPECT_FALSE(GetValue("").ok);
  EXPECT_TRUE(GetValue("@").ok);
}

// Comments, blank lines of spaces and tabs, and spaces around a line are ignored; a commented-out
// section neither opens a key nor ends SECTION, so "Later" still belongs to it, and a comment
// ending in a backslash does not continue.
TEST_F(RegistryTest, CommentsBlankAndIndentedLines) {
  Write(std::string(HEADER) +
        "; the simulator, registered by hand\n"
        "  \t \n" +
        SECTION +
        ";\"Dll\"=\"commented out\"\n"
        "; a comment that ends in a backslash \\\n"
        "\"Dll\"=\"lib.so\"\n"
        "   \"Count\"=\"1\"  \t\n"
        ";[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\other]\n"
        "\"Later\"=dword:2\n");
  Query q = GetValue("Dll");
  EXPECT_EQ(q.bytes, Text("lib.so"));
  EXPECT_EQ(q.warnings, "");
  EXPECT_EQ(GetValue("Count").bytes, Text("1"));
  EXPECT_EQ(GetValue("Later").bytes, (Bytes{2, 0, 0, 0}));
  // The commented-out section created no key.
  EXPECT_FALSE(Get("SOFTWARE\\Orvento\\Quazel\\Interfaces\\other", "Dll").keyOpened);
}

// A key exists when a section names it or a key below it, at backslash boundaries; the parent
// alone, prefix siblings, other roots, a comment and a later deletion of the key or a parent leave
// it absent, deleting a child or sibling does not, and a section after a parent deletion brings it
// back.
TEST_F(RegistryTest, KeyExistsWhenASectionNamesItOrAKeyBelowIt) {
  const std::string lm = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces";
  struct Case {
    std::string body;
    bool exists;
  };
  const Case cases[] = {
      {SECTION, true},
      {lm + "\\qzsim\\channels\\0]\n", true},
      {lm + "]\n", false},
      {lm + "\\qzsim2]\n" + lm + "\\qzsi]\n", false},
      {"[HKEY_CURRENT_USER\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\qzsim]\n", false},
      {"[HKCU\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\qzsim]\n", false},
      {std::string(SECTION) + "[-" + lm.substr(1) + "\\qzsim]\n", false},
      {std::string(SECTION) + "[-" + lm.substr(1) + "]\n", false},
      {std::string(SECTION) + "[-HKLM\\SOFTWARE]\n" + SECTION, true},
      {std::string(SECTION) + "[-" + lm.substr(1) + "\\qzsim\\channels]\n", true},
      {std::string(SECTION) + "[-" + lm.substr(1) + "\\qzsim2]\n", true},
      {"", false},
      {"; " + std::string(SECTION), false},
  };
  for (const Case &c : cases) {
    Write(std::string(HEADER) + c.body);
    Query q = Get(KEY, "Dll");
    EXPECT_EQ(q.keyOpened, c.exists) << c.body;
    EXPECT_EQ(q.warnings, "") << c.body;
  }
}

// The keys right below a key: each once, in the file's order, spelled as
// first written; those deleted later are gone, and more than asked for are
// left out.
TEST_F(RegistryTest, SubKeysAreTheKeysRightBelowInFileOrder) {
  const std::string lm = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces";
  struct Case {
    std::string body;
    std::vector<std::string> names;
  };
  // b and B are one key, listed in its first spelling; a\channels makes a listed; a later deletion
  // drops a, as does deleting SOFTWARE; the parent itself and "Interfacesx" are not below; a
  // 256-character name is not listed while a 255-character one is; the fourth key falls past the
  // limit of 3.
  const Case cases[] = {
      {lm + "\\b]\n" + lm + "\\a\\channels]\n" + lm + "\\B]\n", {"b", "a"}},
      {lm + "\\Qzsim]\n\"Dll\"=\"q.so\"\n" + lm + "\\qzsim\\x]\n", {"Qzsim"}},
      {lm + "\\a]\n" + lm + "\\b]\n[-" + lm.substr(1) + "\\a]\n", {"b"}},
      {lm + "\\a]\n[-HKLM\\SOFTWARE]\n" + lm + "\\c]\n", {"c"}},
      {lm + "]\n" + lm + "x]\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\u]\n", {}},
      {lm + "\\" + std::string(256, 'n') + "]\n" + lm + "\\" + std::string(255, 'm') + "]\n",
       {std::string(255, 'm')}},
      {lm + "\\1]\n" + lm + "\\2]\n" + lm + "\\3]\n" + lm + "\\4]\n", {"1", "2", "3"}},
  };
  for (const Case &c : cases) {
    // Each body ends with a "keep" key, so a fourth name would show whether the limit of 3 holds,
    // and want gains keep only when fewer than 3 names come before it.
    Write(std::string(HEADER) + c.body + lm + "\\keep]\n");
    RegistryKey k = RegistryOpenKey("SOFTWARE\\Orvento\\Quazel\\Interfaces");
    ASSERT_NE(k, NO_REGISTRY_KEY) << c.body;
    // Each row holds REGISTRY_NAME_CHARS characters and a terminator, with one row more than the 3
    // asked for.
    char names[4][REGISTRY_NAME_CHARS + 1];
    std::vector<std::string> got;
    // Returns how many names were written, at most 3 here.
    unsigned n = RegistrySubKeys(k, names, 3);
    for (unsigned i = 0; i < n; ++i)
      got.push_back(names[i]);
    RegistryCloseKey(k);
    std::vector<std::string> want = c.names;
    if (want.size() < 3)
      want.push_back("keep");
    EXPECT_EQ(got, want) << c.body;
  }
}

// Only the last assignment within the key counts, across sections of other keys; values under the
// parent or a sub-key do not; a value or key deletion clears what came before, and a value after a
// key deletion belongs to no key even when the key appears again.
TEST_F(RegistryTest, TheLastAssignmentInTheKeyCounts) {
  const std::string lm = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces";
  struct Case {
    std::string body;
    const char *dll; // nullptr: the query fails
  };
  const Case cases[] = {
      {std::string(SECTION) + "\"Dll\"=\"a\"\n\"Dll\"=\"b\"\n", "b"},
      {std::string(SECTION) + "\"Dll\"=\"a\"\n" + lm + "\\other]\n" + SECTION + "\"Dll\"=\"b\"\n",
       "b"},
      {std::string(SECTION) + "\"Dll\"=\"a\"\n" + lm + "\\other]\n\"Dll\"=\"b\"\n", "a"},
      {std::string(SECTION) + "\"Dll\"=\"a\"\n\"dll\"=-\n", nullptr},
      {std::string(SECTION) + "\"Dll\"=\"a\"\n\"Dll\"=-\n\"Dll\"=\"c\"\n", "c"},
      {std::string(SECTION) + "\"Other\"=\"a\"\n", nullptr},
      {lm + "]\n\"Dll\"=\"a\"\n" + SECTION, nullptr},
      {std::string(SECTION) + lm + "\\qzsim\\sub]\n\"Dll\"=\"a\"\n", nullptr},
      {"[HKCU\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\qzsim]\n\"Dll\"=\"a\"\n" + std::string(SECTION),
       nullptr},
      {std::string(SECTION) + "\"Dll\"=\"a\"\n[-" + lm.substr(1) + "\\qzsim]\n" + SECTION, nullptr},
      {std::string(SECTION) + "\"Dll\"=\"a\"\n[-" + lm.substr(1) + "\\qzsim]\n\"Dll\"=\"b\"\n" +
           SECTION,
       nullptr},
  };
  for (const Case &c : cases) {
    Write(std::string(HEADER) + c.body);
    Query q = GetValue("Dll");
    // Every body names SECTION somewhere, so the key always opens.
    ASSERT_TRUE(q.keyOpened) << c.body;
    EXPECT_EQ(q.ok, c.dll != nullptr) << c.body;
    if (c.dll != nullptr) {
      EXPECT_EQ(q.bytes, Text(c.dll)) << c.body;
    }
  }
}

// A query succeeds only when the whole value fits, else it fails with size set to what is needed:
// "abc" needs 4 with its zero, so capacity 3 or 0 fails with 4, while an empty hex value fits
// capacity 0.
TEST_F(RegistryTest, StoredBytesMustFitTheBuffer) {
  const std::string fits1024(1023, 'p');
  const std::string long2000(2000, 'q');
  std::string hex;
  // Builds a list of 1024 bytes, 2f then 1023 times 70, that exactly fills a 1024-byte buffer.
  for (int i = 0; i < 1024; ++i)
    hex += i == 0 ? "2f" : ",70";
  struct Case {
    std::string data;
    uint32_t capacity;
    bool ok;
    uint32_t size; // stored, or needed when the query fails
  };
  // fits1024 plus its zero is exactly 1024; one character more needs 1025; 2000 characters need
  // 2001, which a 4096-byte buffer holds.
  const Case cases[] = {
      {"\"abc\"", 4, true, 4},
      {"\"abc\"", 3, false, 4},
      {"\"abc\"", 0, false, 4},
      {"hex:", 0, true, 0},
      {"dword:00000001", 4, true, 4},
      {"dword:00000001", 3, false, 4},
      {"\"" + fits1024 + "\"", 1024, true, 1024},
      {"\"" + fits1024 + "x\"", 1024, false, 1025},
      {"\"" + long2000 + "\"", 1024, false, 2001},
      {"\"" + long2000 + "\"", 4096, true, 2001},
      {"hex:" + hex, 1024, true, 1024},
      {"hex:" + hex + ",00", 1024, false, 1025},
  };
  for (const Case &c : cases) {
    Write(std::string(HEADER) + SECTION + "\"Dll\"=" + c.data + "\n");
    Query q = GetValue("Dll", c.capacity);
    const std::string what = c.data.substr(0, 20) + "... into " + std::to_string(c.capacity);
    ASSERT_TRUE(q.keyOpened);
    EXPECT_EQ(q.ok, c.ok) << what;
    EXPECT_EQ(q.size, c.size) << what;
    EXPECT_EQ(q.warnings, "") << what;
  }
  // The long text arrives whole.
  Write(std::string(HEADER) + SECTION + "\"Dll\"=\"" + long2000 + "\"\n");
  EXPECT_EQ(GetValue("Dll", 4096).bytes, Text(long2000));
}

// A hex value is returned as stored, with no zero byte added, so five bytes exactly fill a buffer
// of 5.
TEST_F(RegistryTest, TextStoredAsHexIsCopiedWithoutTerminator) {
  Write(std::string(HEADER) + SECTION + "\"Dll\"=hex:2f,61,2e,73,6f\n");
  Query q = GetValue("Dll", 5);
  EXPECT_TRUE(q.ok);
  EXPECT_EQ(q.bytes, (Bytes{'/', 'a', '.', 's', 'o'})); // Get checks the bytes after stay untouched
}

// A missing file, a path through a missing directory, a missing key and a missing value all fail
// without a warning.
TEST_F(RegistryTest, MissingFileKeyOrValue) {
  Query q = GetValue("Dll"); // no file written
  EXPECT_FALSE(q.keyOpened);
  EXPECT_EQ(q.warnings, "");

  // Opens after this read the path now in the environment, until it is pointed back at file_.
  setenv("ZORUDA2_REGISTRY", (dir_ + "/no/such/dir/registry.reg").c_str(), 1);
  EXPECT_FALSE(GetValue("Dll").keyOpened);
  EXPECT_EQ(GetValue("Dll").warnings, "");

  setenv("ZORUDA2_REGISTRY", file_.c_str(), 1);
  Write(std::string(HEADER) + SECTION + "\"Dll\"=\"a\"\n");
  EXPECT_FALSE(Get("SOFTWARE\\Orvento\\Quazel\\Interfaces\\other", "Dll").keyOpened);
  q = GetValue("ChannelsI9141Count");
  EXPECT_TRUE(q.keyOpened);
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.size, 256u) << "*size is left alone for a missing value";
}

TEST_F(RegistryTest, HeaderAndEncoding) {
  struct Case {
    std::string start; // replaces the header
    bool opens;
    const char *warning; // part of the warning on line 1, or "" for none
  };
  const Case cases[] = {
      {"Windows Registry Editor Version 5.00\n", true, ""},
      {"REGEDIT4\n", true, ""},
      {"\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n", true, ""},
      {"Windows Registry Editor Version 5.00  \r\n", true, ""},
      {"", true, ":1: header line"},
      {"; registered by hand\n", true, ":1: header line"},
      {"Windows Registry Editor Version 4.00\n", true, ":1: first line is not"},
      {std::string("\xFF\xFEW\0i\0n\0", 8), false, "UTF-16"},
  };
  for (const Case &c : cases) {
    Write(c.start + SECTION + "\"Dll\"=\"a\"\r\n");
    Query q = GetValue("Dll");
    EXPECT_EQ(q.keyOpened, c.opens) << c.start;
    if (c.opens) {
      EXPECT_EQ(q.bytes, Text("a")) << c.start;
    }
    if (c.warning[0] == '\0') {
      EXPECT_EQ(q.warnings, "") << c.start;
    } else {
      EXPECT_NE(q.warnings.find(file_), std::string::npos) << q.warnings;
      EXPECT_NE(q.warnings.find(c.warning), std::string::npos) << q.warnings;
      // Exactly one newline: the header warning is the only one, and the value line raises none.
      EXPECT_EQ(std::count(q.warnings.begin(), q.warnings.end(), '\n'), 1) << q.warnings;
    }
  }
}

TEST_F(RegistryTest, KeyHandles) {
  Write(std::string(HEADER) + SECTION + "\"Dll\"=\"a\"\n");
  uint8_t buffer[8];
  uint32_t size = sizeof buffer;
  // The empty handle is refused.
  EXPECT_FALSE(RegistryQueryValue(NO_REGISTRY_KEY, "Dll", buffer, &size));
  // A handle the service never gave out is refused, not followed.
  RegistryKey bogus = reinterpret_cast<RegistryKey>(static_cast<intptr_t>(1000));
  EXPECT_FALSE(RegistryQueryValue(bogus, "Dll", buffer, &size));
  RegistryCloseKey(NO_REGISTRY_KEY);
  RegistryCloseKey(bogus);

  // Open keys stay usable side by side until closed; the table is bounded,
  // and closing frees its slots again.
  std::vector<RegistryKey> keys;
  // Opens until the table refuses or 100 keys are held; at least 2 and fewer than 100 must open,
  // showing a bound.
  for (RegistryKey k; keys.size() < 100 && (k = RegistryOpenKey(KEY)) != NO_REGISTRY_KEY;)
    keys.push_back(k);
  ASSERT_GE(keys.size(), 2u);
  EXPECT_LT(keys.size(), 100u);
  for (RegistryKey k : keys) {
    size = sizeof buffer;
    EXPECT_TRUE(RegistryQueryValue(k, "Dll", buffer, &size));
  }
  // Once closed, its handle fails; it is then closed again with the rest.
  RegistryCloseKey(keys[0]);
  size = sizeof buffer;
  EXPECT_FALSE(RegistryQueryValue(keys[0], "Dll", buffer, &size)) << "closed";
  for (RegistryKey k : keys)
    RegistryCloseKey(k);
  // 200 open and close cycles, more than the table held, show that closing frees slots.
  for (int i = 0; i < 200; ++i) {
    RegistryKey k = RegistryOpenKey(KEY);
    ASSERT_NE(k, NO_REGISTRY_KEY) << i;
    RegistryCloseKey(k);
  }

  // A key remembers its file, and a query reads the file as it is now.
  RegistryKey k = RegistryOpenKey(KEY);
  setenv("ZORUDA2_REGISTRY", (dir_ + "/other.reg").c_str(), 1);
  // Write goes to file_, which the open key remembers, so the key sees b, while the other.reg path
  // now in the environment stays absent.
  Write(std::string(HEADER) + SECTION + "\"Dll\"=\"b\"\n");
  size = sizeof buffer;
  EXPECT_TRUE(RegistryQueryValue(k, "Dll", buffer, &size));
  EXPECT_EQ(Bytes(buffer, buffer + size), Text("b"));
  RegistryCloseKey(k);
  EXPECT_EQ(RegistryOpenKey(KEY), NO_REGISTRY_KEY) << "other.reg does not exist";
}

} // namespace
