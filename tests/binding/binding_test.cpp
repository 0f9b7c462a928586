#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/capture.h"
#include "driver/binding.h"

namespace {

std::string Lib(const char *name) { return std::string(TEST_LIBRARY_DIR) + "/" + name; }

// Loads a library, capturing what LoadDriver prints; returns the ErrorText.
std::string Load(const std::string &path, std::string *printed = nullptr) {
  ErrorText text;
  StdoutCapture capture;
  LoadDriver(path.c_str(), text);
  std::string out = capture.Finish();
  if (printed != nullptr)
    *printed = out;
  return text;
}

TEST(LoadDriver, FailuresNameTheStepAndTheSystemCode) {
  struct Case {
    std::string path;
    const char *text;
  };
  const Case cases[] = {
      {Lib("no_such_library.so"), "LoadLibrary 126"},
      {"no_such_library_anywhere.so", "LoadLibrary 126"},
      {Lib("not_a_library.so"), "LoadLibrary 193"},
      // A file name may have 255 bytes, not one more.
      {Lib((std::string(252, 'n') + ".so").c_str()), "LoadLibrary 126"},
      {Lib((std::string(253, 'n') + ".so").c_str()), "LoadLibrary 206: name too long"},
      // Entry points are looked up in this order; the first missing one is named.
      {Lib("echo_no_setevent.so"), "GetProcAddress QZSETEVENT 127"},
      {Lib("echo_no_wrobject.so"), "GetProcAddress QZWROBJECT 127"},
      {Lib("echo_no_rdobject.so"), "GetProcAddress QZRDOBJECT 127"},
      {Lib("echo_whole.so"), ""},
  };
  for (const Case &c : cases) {
    std::string printed;
    EXPECT_EQ(Load(c.path, &printed), c.text) << c.path;
    EXPECT_EQ(printed, "") << "the binding prints nothing; the console does";
    // A library that was found stays loaded until released, bound or not.
    EXPECT_EQ(DriverLoaded(), std::string(c.text).rfind("LoadLibrary", 0) != 0) << c.path;
    ReleaseDriver();
    EXPECT_FALSE(DriverLoaded());
  }
}

TEST(DriverWrappers, StatusesBecomeTheirNames) {
  ASSERT_EQ(Load(Lib("echo_whole.so")), "");
  struct Case {
    uint32_t status;
    bool ok;
    const char *text;
  };
  const Case writes[] = {
      {0, true, ""},
      {1, false, "QZERR_RD_NO_OBJ_AVAILABLE"},
      {2, false, "QZERR_WR_BUFFER_FULL"},
      {3, false, "QZERR_SET_EVENT"},
      {4, false, "QZERR_CHANNEL_OPEN"},
      {5, false, "QZERR_BOARDNUMBER"},
      {6, false, "QZERR_ILLEGALOBJECT"},
      {7, false, "QZERR_UNKNOWN 7"},
      {0x10000, true, ""}, // only the low 16 bits count
      {0x50002, false, "QZERR_WR_BUFFER_FULL"},
  };
  for (const Case &c : writes) {
    uint8_t object[7] = {7, 3, 20, uint8_t(c.status), uint8_t(c.status >> 8),
                         uint8_t(c.status >> 16), uint8_t(c.status >> 24)};
    ErrorText text;
    SetErrorText(text, "stale");
    EXPECT_EQ(WriteDriverObject(object, text), c.ok) << c.status;
    EXPECT_STREQ(text, c.text) << c.status;
  }

  const Case reads[] = {
      {0, true, ""},
      {1, false, ""}, // nothing waiting is no error
      {2, false, "QZERR_WR_BUFFER_FULL"},
      {6, false, "QZERR_ILLEGALOBJECT"},
      {0x20001, false, ""},
      {0x30000, true, ""},
  };
  for (const Case &c : reads) {
    RegisterReceiveEvent(static_cast<intptr_t>(c.status));
    ObjectBuffer buffer = {};
    ErrorText text;
    SetErrorText(text, "stale");
    EXPECT_EQ(ReadDriverObject(buffer, text), c.ok) << c.status;
    EXPECT_STREQ(text, c.text) << c.status;
    EXPECT_EQ(buffer[255], c.ok ? 0xAB : 0) << c.status;
  }
  ReleaseDriver();
}

class ResolveInterfaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(TEST_WORK_DIR);
    path_ = std::string(TEST_WORK_DIR) + "/" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg";
    std::filesystem::remove(path_);
    setenv("ZORUDA2_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override { unsetenv("ZORUDA2_REGISTRY"); }

  void WriteRegistry(const std::string &values) {
    std::ofstream(path_) << "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\board7]\n"
                         << values;
  }

  InterfaceLookup Resolve(const char *name = "board7") {
    InterfaceLookup lookup;
    ResolveInterface(name, &lookup);
    return lookup;
  }

  std::string path_;
};

TEST_F(ResolveInterfaceTest, MissingFileOrKeyGivesTheDefaults) {
  InterfaceLookup l = Resolve(); // no file at all
  EXPECT_STREQ(l.libraryPath, "board7.so");
  EXPECT_STREQ(l.firmwareCode, "CL21");

  WriteRegistry("\"Dll\"=\"/opt/board7/driver.so\"\n\"ChannelsI9141Count\"=\"1\"\n");
  l = Resolve("other");
  EXPECT_STREQ(l.libraryPath, "other.so");
  EXPECT_STREQ(l.firmwareCode, "CL21");
}

TEST_F(ResolveInterfaceTest, RegisteredValues) {
  struct Case {
    const char *values;
    const char *path;
    const char *firmware;
  };
  const std::string longText(40, '1');
  const std::string tooLong = "\"ChannelsI9141Count\"=\"" + longText + "\"\n";
  const Case cases[] = {
      {"\"Dll\"=\"/opt/board7/driver.so\"\n\"ChannelsI9141Count\"=\"1\"\n",
       "/opt/board7/driver.so", "C1K1"},
      {"\"dll\"=\"lib7.so\"\n\"channelsi9141count\"=\"12\"\n", "lib7.so", "C1K1"},
      {"\"ChannelsI9141Count\"=\"2\"\n", "board7.so", "CL21"},
      {"\"ChannelsI9141Count\"=\"\"\n", "board7.so", "CL21"},
      {"\"ChannelsI9141Count\"=dword:00000001\n", "board7.so", "CL21"},
      {"\"ChannelsI9141Count\"=dword:00000031\n", "board7.so", "C1K1"},
      // 41 bytes do not fit in the 32-byte buffer: the query fails.
      {tooLong.c_str(), "board7.so", "CL21"},
      {"\"Dll\"=\"\"\n", "board7.so", "CL21"},
      // A value without a terminating zero is taken as stored.
      {"\"Dll\"=hex:61,2e,73,6f\n", "a.so", "CL21"},
  };
  for (const Case &c : cases) {
    WriteRegistry(c.values);
    InterfaceLookup l = Resolve();
    EXPECT_STREQ(l.libraryPath, c.path) << c.values;
    EXPECT_STREQ(l.firmwareCode, c.firmware) << c.values;
  }
}

TEST_F(ResolveInterfaceTest, DllValueMustFitIn1024Bytes) {
  // 1023 characters and the terminator fit; one more character does not.
  const std::string fits = "/" + std::string(1022, 'p');
  WriteRegistry("\"Dll\"=\"" + fits + "\"\n");
  EXPECT_EQ(std::string(Resolve().libraryPath), fits);

  WriteRegistry("\"Dll\"=\"" + fits + "q\"\n");
  EXPECT_STREQ(Resolve().libraryPath, "board7.so");

  // 1024 bytes without a terminator fit the query; the path keeps 1023 of them.
  std::string hex;
  for (int i = 0; i < 1024; ++i)
    hex += i == 0 ? "2f" : ",70";
  WriteRegistry("\"Dll\"=hex:" + hex + "\n");
  EXPECT_EQ(std::string(Resolve().libraryPath), "/" + std::string(1022, 'p'));
}

// A path is a text, an expandable text (taken as it stands here) or bytes;
// a value of another type is refused with a message, and the default used.
TEST_F(ResolveInterfaceTest, DllOfAnotherTypeIsRefused) {
  struct Case {
    const char *value;
    const char *path;
    const char *refusal; // "" when taken
  };
  const Case cases[] = {
      {"\"Dll\"=\"lib7.so\"\n", "lib7.so", ""},
      {"\"Dll\"=hex(2):25,61,25,2e,73,6f,00\n", "%a%.so", ""},
      {"\"Dll\"=hex:61,2e,73,6f\n", "a.so", ""},
      {"\"Dll\"=dword:00000031\n", "board7.so", "is a REG_DWORD, not a path"},
      {"\"Dll\"=hex(7):61,00,00\n", "board7.so", "is a REG_MULTI_SZ, not a path"},
      {"\"Dll\"=hex(0):61,00\n", "board7.so", "is a REG_NONE, not a path"},
      {"\"Dll\"=hex(99):61,00\n", "board7.so", "is of type 153, not a path"},
  };
  for (const Case &c : cases) {
    WriteRegistry(c.value);
    FdCapture err(STDERR_FILENO);
    InterfaceLookup l = Resolve();
    std::string refusal = err.Finish();
    EXPECT_STREQ(l.libraryPath, c.path) << c.value;
    if (c.refusal[0] == '\0') {
      EXPECT_EQ(refusal, "") << c.value;
    } else {
      EXPECT_EQ(refusal, std::string("zoruda2: the registry value \"Dll\" of interface board7 ") +
                             c.refusal + " (REG_SZ or REG_EXPAND_SZ); board7.so is used instead\n");
    }
  }
}

TEST_F(ResolveInterfaceTest, LongInterfaceNameIsBounded) {
  const std::string name(255, 'n');
  InterfaceLookup l = Resolve(name.c_str());
  EXPECT_EQ(std::string(l.libraryPath), name + ".so");
}

// A key's name has 255 characters at most: a longer interface name is not
// looked up, whatever the file holds, and the default library name it gets
// is too long to load, which the load says.
TEST_F(ResolveInterfaceTest, NameLongerThanAKeysIsNotLookedUp) {
  for (size_t length : {255, 256}) {
    const std::string name(length, 'n');
    std::ofstream(path_) << "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\"
                         << name << "]\n\"Dll\"=\"lib7.so\"\n";
    InterfaceLookup l = Resolve(name.c_str());
    EXPECT_EQ(std::string(l.libraryPath), length == 255 ? "lib7.so" : name + ".so") << length;
    if (length == 256) {
      ErrorText text;
      LoadDriver(l.libraryPath, text);
      EXPECT_STREQ(text, "LoadLibrary 206: name too long");
    }
  }
}

} // namespace
