// Sessions of the short form on qzsim: the start-up with the device's
// channel information, and the features that begin after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;

namespace {

std::string Normalized(const std::string &text) {
  return WithoutTimeStamps(WithoutBuildDate(text));
}

// A batch run of one second: qzsim tells of its two channels, both are set
// up at 1 Mbit/s with every mode and go on the bus, the run ends by itself.
TEST(ShortFormSession, OneSecondOnQzsimAtOneMegabit) {
  Ran r = RunToEnd(Args({"qzsim", "--bitrate=1M", "--batch=1"}), {NO_REGISTRY});
  EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      Normalized(r.out),
      "\n+++++ ZoRuda2 +++++ DATE\n"
      "- DLL: qzsim.so - Board/Port: 0\n"
      "LoadLibrary\n" +
          QZSIM_IDENTIFIED +
          "GetChannelInfo channel 0\n"
          "ChannelInfo: Channel:0 ChipType:1 DefConfReg:0xfa DefChipClock:     16000 kHz\n"
          "GetChannelInfo channel 1\n"
          "ChannelInfo: Channel:1 ChipType:1 DefConfReg:0xfa DefChipClock:     16000 kHz\n"
          "Channels: 2 (from the device), 1000 kbit/s: BTR0 00 BTR1 14 ConfReg fa, modes 1111\n"
          "QzRdCreateThread\n"
          "CanL2GetTxFifoSize: Channel:0 - got TxFifoSize:32\n"
          "CanL2GetTxFifoSize: Channel:1 - got TxFifoSize:32\n"
          "CanL2Setup: Channel:0 AssTimeStampRes:  100 us\n"
          "CanL2ChipStatusChanged: Channel:0------ --------- ChipError:0x00 Time:T\n"
          "CanL2Setup: Channel:1 AssTimeStampRes:  100 us\n"
          "CanL2ChipStatusChanged: Channel:1------ --------- ChipError:0x00 Time:T\n" +
          PRESS_4 +
          "BusOn channel 0\n"
          "BusOn channel 1\n"
          "QzRdEndThread\n"
          "DriverClose\n"
          "FreeLibrary\n");
}

// The features begin once the channels are known, and miss nothing: the
// statistics count against the rate asked for, and the log has every frame
// of both channels at the wall-clock time they came.
TEST(ShortFormSession, FeaturesBeginWithTheChannelsTheDeviceTold) {
  const std::string log = std::string(TEST_WORK_DIR) + "/short_form.log";
  std::filesystem::create_directories(TEST_WORK_DIR);
  std::filesystem::remove(log);
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Ran r =
      RunToEnd(Args({"qzsim", "--bitrate=500k", "--batch=1", "--stats", "--quiet", "--log=" + log}),
               {NO_REGISTRY, "QZSIM_TRAFFIC=100"});
  const double after =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(r.status.exitCode, 0) << Describe(r.status) << "\n" << r.out;
  for (const char *ch : {"0", "1"}) {
    const std::string name = std::string("Stats channel ") + ch;
    EXPECT_NE(r.out.find(name + ": 500000 bit/s (BTR0 00, BTR1 1c at 16000 kHz)\n"),
              std::string::npos)
        << r.out;
  }
  const std::vector<std::string> lines = FileLines(log);
  std::string logged =
      "Log file: " + log + ": " + std::to_string(lines.size()) + " lines, 0 lost\n";
  EXPECT_NE(r.out.find(logged), std::string::npos) << r.out;
  // The remote node's frames count up by one on each channel from the
  // channel's set-up: none is missing.
  unsigned frames[2] = {}, last[2] = {};
  for (const std::string &line : lines) {
    double time = 0;
    unsigned ch = 9, count = 999;
    ASSERT_EQ(sscanf(line.c_str(), "(%lf) can%u 100#%2x00000000000000", &time, &ch, &count), 3)
        << line;
    ASSERT_LT(ch, 2u) << line;
    if (frames[ch]++ > 0) {
      EXPECT_EQ(count, (last[ch] + 1) % 256) << line;
    }
    last[ch] = count;
    EXPECT_GE(time, before) << line;
    EXPECT_LE(time, after) << line;
  }
  EXPECT_GE(frames[0], 100u);
  EXPECT_GE(frames[1], 100u);
}

} // namespace
