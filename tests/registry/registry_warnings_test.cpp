// The registry file's warnings: lines that cannot be parsed, files that are
// not read (or not wholly), and how often a warning comes.
#include "tests/registry/registry_fixture.h"

namespace {

using namespace registry_test;

// Each bad line stands on line 4 and is followed by a good value.
TEST_F(RegistryTest, UnparsableLinesAreSkippedWithAWarning) {
  const char *badValues[] = {
      "\"Dll\"=\"unterminated",
      "\"Dll\"=\"a\\q\"",
      "\"Dll\"=\"a\" trailing",
      "\"Dll\"=dword:123456789",
      "\"Dll\"=dword:",
      "\"Dll\"=dword:12x",
      "\"Dll\"=hex:1,2,",
      "\"Dll\"=hex:100",
      "\"Dll\"=hex:1;2",
      "\"Dll\"=hex(zz):00",
      "\"Dll\"=hex(2:00",
      "\"Dll\"=qword:1",
      "\"Dll\"=",
      "\"Dll\" \"a\"",
      "Dll=\"a\"",
      "\"Dll=\"a\"",
      "REGEDIT4",
  };
  for (const char *bad : badValues) {
    Write(std::string(HEADER) + SECTION + bad + "\n\"After\"=\"ok\"\n");
    Query q = GetValue("After");
    EXPECT_TRUE(q.ok) << bad;
    EXPECT_NE(q.warnings.find(file_ + ":4: "), std::string::npos) << bad << ": " << q.warnings;
    EXPECT_NE(q.warnings.find("line skipped"), std::string::npos) << bad;
    EXPECT_EQ(std::count(q.warnings.begin(), q.warnings.end(), '\n'), 1) << q.warnings;
    EXPECT_FALSE(GetValue("Dll").ok) << bad;
  }
  // A bad key line ends the key before it: the values after it belong to no key.
  const char *badKeys[] = {
      "[HKEY_LOCAL_MACHIN\\SOFTWARE]",
      "[HKLM\\SOFTWARE\\\\Orvento]",
      "[HKLM\\SOFTWARE\\]",
      "[HKLM\\]",
      "[-HKLM]",
      "[HKLM\\SOFTWARE",
  };
  for (const char *bad : badKeys) {
    Write(std::string(HEADER) + SECTION + bad + "\n\"Dll\"=\"a\"\n" + SECTION +
          "\"After\"=\"ok\"\n");
    Query q = GetValue("After");
    EXPECT_TRUE(q.ok) << bad;
    EXPECT_NE(q.warnings.find(file_ + ":4: "), std::string::npos) << bad << ": " << q.warnings;
    EXPECT_EQ(std::count(q.warnings.begin(), q.warnings.end(), '\n'), 1) << q.warnings;
    EXPECT_FALSE(GetValue("Dll").ok) << bad;
  }
  // A value before any key belongs nowhere.
  Write(std::string(HEADER) + "\"Dll\"=\"a\"\n" + SECTION);
  Query early = GetValue("Dll");
  EXPECT_FALSE(early.ok);
  EXPECT_NE(early.warnings.find(file_ + ":3: "), std::string::npos) << early.warnings;

  // A hex list whose continuation never comes.
  Write(std::string(HEADER) + SECTION + "\"After\"=\"ok\"\n\"Dll\"=hex:01,\\\n");
  Query q = GetValue("Dll");
  EXPECT_FALSE(q.ok);
  EXPECT_NE(q.warnings.find(file_ + ":5: "), std::string::npos) << q.warnings;
}

TEST_F(RegistryTest, OverlongAndBinaryLinesAreSkipped) {
  const std::string huge(70000, 'x');
  std::string hugeHex = "\"Dll\"=hex:00";
  for (int i = 0; i < 9000; ++i)
    hugeHex += ",01,02,03,\\\n  04";
  struct Case {
    const char *what;
    std::string line;
    const char *warning;
    bool endsKey; // the values after it belong to no key
  };
  const Case cases[] = {
      {"long text", "\"Dll\"=\"" + huge + "\"", "longer than 65535", false},
      {"long key", "[HKLM\\" + huge + "]", "longer than 65535", true},
      {"long hex list over 9001 lines", hugeHex, "longer than 65535", false},
      {"zero byte", "\"Dll\"=\"a\0b\""s, "zero byte", false},
      {"zero byte in a key", "[HKLM\\a\0b]"s, "zero byte", true},
  };
  for (const Case &c : cases) {
    Write(std::string(HEADER) + SECTION + c.line + "\n\"Other\"=\"b\"\n" + SECTION +
          "\"After\"=\"ok\"\n");
    Query q = GetValue("After");
    EXPECT_TRUE(q.ok) << c.what;
    EXPECT_NE(q.warnings.find(file_ + ":4: "), std::string::npos) << q.warnings;
    EXPECT_NE(q.warnings.find(c.warning), std::string::npos) << q.warnings;
    EXPECT_EQ(std::count(q.warnings.begin(), q.warnings.end(), '\n'), 1) << q.warnings;
    EXPECT_FALSE(GetValue("Dll").ok) << c.what;
    EXPECT_EQ(GetValue("Other").ok, !c.endsKey) << c.what;
  }
}

TEST_F(RegistryTest, WarningsComeOncePerOpenAndNameTheLine) {
  Write(std::string(HEADER) + SECTION + "\"A\"=bad\n\"Dll\"=\"a\"\n\n\"B\"=\"unterminated\n");
  FdCapture err(STDERR_FILENO);
  RegistryKey key = RegistryOpenKey(KEY);
  std::string atOpen = err.Finish();
  EXPECT_NE(key, NO_REGISTRY_KEY);
  EXPECT_NE(atOpen.find(file_ + ":4: "), std::string::npos) << atOpen;
  EXPECT_NE(atOpen.find(file_ + ":7: "), std::string::npos) << atOpen;
  EXPECT_EQ(std::count(atOpen.begin(), atOpen.end(), '\n'), 2) << atOpen;

  FdCapture queries(STDERR_FILENO);
  uint8_t buffer[16];
  for (int i = 0; i < 3; ++i) {
    uint32_t size = sizeof buffer;
    EXPECT_TRUE(RegistryQueryValue(key, "Dll", buffer, &size));
    size = sizeof buffer;
    EXPECT_FALSE(RegistryQueryValue(key, "A", buffer, &size));
  }
  EXPECT_EQ(queries.Finish(), "");
  RegistryCloseKey(key);

  EXPECT_EQ(GetValue("Dll").warnings, atOpen) << "each open warns again";
}

// Only a regular file is read: a FIFO, a device or a directory could block
// or go on for ever. Each is an empty registry, with one warning.
TEST_F(RegistryTest, OnlyARegularFileIsRead) {
  const std::string fifo = dir_ + "/fifo.reg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    const char *kind;
  };
  const Case cases[] = {
      {fifo, "a FIFO"},
      {"/dev/zero", "a device"},
      {"/dev/urandom", "a device"},
      {dir_, "a directory"},
  };
  for (const Case &c : cases) {
    setenv("ZORUDA2_REGISTRY", c.file.c_str(), 1);
    Query q = GetValue("Dll");
    EXPECT_FALSE(q.keyOpened) << c.file;
    EXPECT_EQ(q.warnings, "zoruda2: " + c.file + ": " + c.kind +
                              ", not a regular file; registry taken as empty\n");
  }
}

// A file beyond 64 MiB (here a sparse one) is read up to that size, with one
// warning; what lies beyond is not seen.
TEST_F(RegistryTest, OnlyTheFirst64MiBAreRead) {
  const long limit = 64L * 1024 * 1024;
  Write(std::string(HEADER) + SECTION + "\"Dll\"=\"a\"\n");
  {
    std::fstream f(file_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(limit + 100);
    f << "\n" << SECTION << "\"Late\"=\"b\"\n";
  }
  Query q = GetValue("Dll");
  EXPECT_TRUE(q.ok);
  EXPECT_EQ(q.bytes, Text("a"));
  EXPECT_EQ(q.warnings,
            "zoruda2: " + file_ + ": larger than 64 MiB; the rest of the file is not read\n");
  EXPECT_FALSE(GetValue("Late").ok);

  // Exactly 64 MiB is read whole, without a warning.
  std::filesystem::resize_file(file_, limit);
  EXPECT_EQ(GetValue("Dll").warnings.find("64 MiB"), std::string::npos);
}

// One reading shows its first 20 warnings, then how many more there were.
TEST_F(RegistryTest, WarningsOfOneReadingAreCapped) {
  struct Case {
    int badLines;
    int shownLines;
    const char *last; // the last warning line, "" for an ordinary one
  };
  const Case cases[] = {
      {20, 20, ""},
      {21, 21, "1 more warnings not shown"},
      {5000, 21, "4980 more warnings not shown"},
  };
  for (const Case &c : cases) {
    std::string text = std::string(HEADER) + SECTION;
    for (int i = 0; i < c.badLines; ++i)
      text += "bad line\n";
    Write(text + "\"Dll\"=\"a\"\n");
    Query q = GetValue("Dll");
    EXPECT_TRUE(q.ok) << c.badLines;
    EXPECT_EQ(std::count(q.warnings.begin(), q.warnings.end(), '\n'), c.shownLines)
        << q.warnings;
    if (c.last[0] != '\0') {
      EXPECT_NE(q.warnings.find("zoruda2: " + file_ + ": " + c.last + "\n"), std::string::npos)
          << q.warnings;
    }
    EXPECT_NE(q.warnings.find(file_ + ":23: "), std::string::npos) << "the 20th bad line";
    EXPECT_EQ(q.warnings.find(file_ + ":24: "), std::string::npos) << "the 21st bad line";
  }
}

} // namespace
