// Which interfaces a board's channels are: environment, registry, default.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "interfaces/socketcan/config.h"

namespace {

// Each test gets an empty registry file of its own, named through ZORUDA2_REGISTRY, and the board
// variables are unset, so the machine's settings cannot change the names.
class SocketcanConfig : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/socketcan_config_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    file_ = pattern;
    setenv("ZORUDA2_REGISTRY", file_.c_str(), 1);
    unsetenv("SOCKETCAN_BOARD0");
    unsetenv("SOCKETCAN_BOARD3");
  }
  void TearDown() override {
    unlink(file_.c_str());
    unsetenv("ZORUDA2_REGISTRY");
    unsetenv("SOCKETCAN_BOARD0");
    unsetenv("SOCKETCAN_BOARD3");
  }
  void WriteRegistry(const char *text) {
    FILE *f = std::fopen(file_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  std::string file_;
  // error_ takes 79 characters and its terminator, like the buffer in
  // LongNamesAreRefusedWithTheirSource.
  char error_[80] = "";
};

// Board n defaults to can(2n) and can(2n+1): board 3 gives can6 and can7.
TEST_F(SocketcanConfig, DefaultsAreCanTwoNAndTwoNPlusOne) {
  char names[2][IFNAMSIZ];
  ChannelNames(0, names, error_, sizeof error_);
  EXPECT_STREQ(names[0], "can0");
  EXPECT_STREQ(names[1], "can1");
  ChannelNames(3, names, error_, sizeof error_);
  EXPECT_STREQ(names[0], "can6");
  EXPECT_STREQ(names[1], "can7");
}

TEST_F(SocketcanConfig, RegistryThenEnvironment) {
  WriteRegistry("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\socketcan\\Board3]\n"
                "\"Channel0\"=\"vxcan0\"\n"
                "\"Channel1\"=\"vxcan1\"\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\socketcan\\Board0]\n"
                "\"Channel1\"=\"slcan0\"\n");
  char names[2][IFNAMSIZ];
  ChannelNames(3, names, error_, sizeof error_);
  EXPECT_STREQ(names[0], "vxcan0");
  EXPECT_STREQ(names[1], "vxcan1");
  ChannelNames(0, names, error_, sizeof error_);
  // Board0 in the registry gives only Channel1, so channel 0 keeps can0.
  EXPECT_STREQ(names[0], "can0") << "a value not given keeps its default";
  EXPECT_STREQ(names[1], "slcan0");

  // A value set after the registry was read still takes effect, so each call reads both sources
  // afresh.
  setenv("SOCKETCAN_BOARD3", "vcan0,vcan1", 1);
  ChannelNames(3, names, error_, sizeof error_);
  EXPECT_STREQ(names[0], "vcan0") << "the environment wins over the registry";
  EXPECT_STREQ(names[1], "vcan1");
}

TEST_F(SocketcanConfig, EnvironmentForms) {
  char names[2][IFNAMSIZ];
  setenv("SOCKETCAN_BOARD0", "vcan5", 1);
  ChannelNames(0, names, error_, sizeof error_);
  // Without a comma the value names channel 0 alone; a leading comma, as in ",vcan6", names
  // channel 1 alone.
  EXPECT_STREQ(names[0], "vcan5") << "no comma: channel 0 only";
  EXPECT_STREQ(names[1], "can1");
  setenv("SOCKETCAN_BOARD0", ",vcan6", 1);
  ChannelNames(0, names, error_, sizeof error_);
  EXPECT_STREQ(names[0], "can0");
  EXPECT_STREQ(names[1], "vcan6");
}

// A name over 15 characters would be cut to another interface's name: it is
// refused, naming the start of the name, the limit and where it came from.
TEST_F(SocketcanConfig, LongNamesAreRefusedWithTheirSource) {
  // IFNAMSIZ holds 15 characters and a terminator.
  char names[2][IFNAMSIZ];
  char error[81];  // the program shows a refused open's reason in 80 characters
  setenv("SOCKETCAN_BOARD0", "vcan0123456789ab,x", 1);
  EXPECT_FALSE(ChannelNames(0, names, error, sizeof error));
  // A 16-character name fits the message whole; the 17-character one below is cut to 16 characters
  // and "...".
  EXPECT_STREQ(error, "board 0: name over 15 characters: vcan0123456789ab (SOCKETCAN_BOARD0)");
  setenv("SOCKETCAN_BOARD0", "x,vcan0123456789abc", 1);
  EXPECT_FALSE(ChannelNames(0, names, error, sizeof error)) << "channel 1 too";
  EXPECT_STREQ(error, "board 0: name over 15 characters: vcan0123456789ab... (SOCKETCAN_BOARD0)");
  setenv("SOCKETCAN_BOARD0", "vcan0123456789a,vcan0123456789b", 1);
  EXPECT_TRUE(ChannelNames(0, names, error, sizeof error)) << "15 characters are a name";
  EXPECT_STREQ(names[0], "vcan0123456789a");
  EXPECT_STREQ(names[1], "vcan0123456789b");

  // 82 characters are cut to 16 and "..."; 2000 characters give a message that names no value, and
  // are still refused.
  std::string longValue(82, 'n');
  std::string hugeValue(2000, 'h');
  WriteRegistry(("Windows Registry Editor Version 5.00\n\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\socketcan\\Board3]\n"
                 "\"Channel0\"=\"vcan0\"\n\"Channel1\"=\"" + longValue + "\"\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\socketcan\\Board0]\n"
                 "\"Channel0\"=\"" + hugeValue + "\"\n").c_str());
  EXPECT_FALSE(ChannelNames(3, names, error, sizeof error));
  EXPECT_STREQ(error, "board 3: name over 15 characters: nnnnnnnnnnnnnnnn... (registry Board3 Channel1)");
  unsetenv("SOCKETCAN_BOARD0");
  // With the variable unset, board 0 falls back to the registry, whose Channel0 is the
  // 2000-character value.
  EXPECT_FALSE(ChannelNames(0, names, error, sizeof error)) << "not ignored for its size";
  EXPECT_STREQ(error, "board 0: name over 15 characters (registry Board0 Channel0)");
}

} // namespace
