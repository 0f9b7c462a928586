// Which interfaces a board's channels are: environment, registry, default.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "interfaces/socketcan/config.h"

namespace {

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
};

TEST_F(SocketcanConfig, DefaultsAreCanTwoNAndTwoNPlusOne) {
  char names[2][IFNAMSIZ];
  ChannelNames(0, names);
  EXPECT_STREQ(names[0], "can0");
  EXPECT_STREQ(names[1], "can1");
  ChannelNames(3, names);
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
  ChannelNames(3, names);
  EXPECT_STREQ(names[0], "vxcan0");
  EXPECT_STREQ(names[1], "vxcan1");
  ChannelNames(0, names);
  EXPECT_STREQ(names[0], "can0") << "a value not given keeps its default";
  EXPECT_STREQ(names[1], "slcan0");

  setenv("SOCKETCAN_BOARD3", "vcan0,vcan1", 1);
  ChannelNames(3, names);
  EXPECT_STREQ(names[0], "vcan0") << "the environment wins over the registry";
  EXPECT_STREQ(names[1], "vcan1");
}

TEST_F(SocketcanConfig, EnvironmentForms) {
  char names[2][IFNAMSIZ];
  setenv("SOCKETCAN_BOARD0", "vcan5", 1);
  ChannelNames(0, names);
  EXPECT_STREQ(names[0], "vcan5") << "no comma: channel 0 only";
  EXPECT_STREQ(names[1], "can1");
  setenv("SOCKETCAN_BOARD0", ",vcan6", 1);
  ChannelNames(0, names);
  EXPECT_STREQ(names[0], "can0");
  EXPECT_STREQ(names[1], "vcan6");
  setenv("SOCKETCAN_BOARD0", "a-very-long-interface-name,x", 1);
  ChannelNames(0, names);
  EXPECT_STREQ(names[0], "a-very-long-int") << "cut to an interface name's 15 characters";
  EXPECT_STREQ(names[1], "x");
}

} // namespace
