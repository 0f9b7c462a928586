// qzsim's answers to every request and its open refusals. The statuses of
// every request in every state and the event, which qzsim shares with every
// driver library: tests/drivers/contract_test.cpp.
#include "qzsim_fixture.h"

#include <cstring>

using namespace qzsim_test;

namespace {

// The text ends with its terminator inside the field (or, for the last
// field, as the object's last byte).
void ExpectTerminated(const Bytes &b, size_t at, size_t width) {
  // Passes only if a zero byte lies within the width bytes from at; a text filling the whole field
  // with no terminator fails. The caller must check that b holds at least at + width bytes.
  EXPECT_NE(std::memchr(b.data() + at, 0, width), nullptr) << "text at byte " << at;
}

// Each request is written after one Open and everything waiting is read back; an empty expected
// answer means the request must queue no object at all.
TEST_F(Qzsim, AnswersEachRequestWithItsAnswer) {
  Open();
  struct Case {
    const char *what;
    Bytes request;
    Bytes answer;
  };
  // Set-up 1 gives no resolution and is answered 100, and so is a resolution of 0, while 250 is
  // echoed back.
  const Case cases[] = {
      {"channel 0 information", ChannelRequest(CHANNEL_INFO, 0), {10, 3, 3, 0, 1, 0xFA, 0x80, 0x3E, 0, 0}},
      {"channel 1 information", ChannelRequest(CHANNEL_INFO, 1), {10, 3, 3, 1, 1, 0xFA, 0x80, 0x3E, 0, 0}},
      {"FIFO size 0", ChannelRequest(FIFO_SIZE, 0), {6, 3, 29, 0, 32, 0}},
      {"FIFO size 1", ChannelRequest(FIFO_SIZE, 1), {6, 3, 29, 1, 32, 0}},
      {"set-up 1", SetupRequest(1, 0xC3, 0x49, 0x09), {6, 3, 5, 1, 100, 0}},
      {"set-up 0, resolution 250", SetupRequest(0, 0x00, 0x14, 0, 250), {6, 3, 5, 0, 250, 0}},
      {"set-up 0, resolution 0", SetupRequest(0, 0x00, 0x14, 0, 0), {6, 3, 5, 0, 100, 0}},
      {"bus on without error indication", ChannelRequest(BUS_ON, 0), {}},
      {"bus off without error indication", ChannelRequest(BUS_OFF, 0), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Write(c.request), 0u);
    std::vector<Bytes> got = ReadAll();
    // Bus on and bus off without error indication must queue nothing, not even an empty object.
    if (c.answer.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], c.answer);
    }
  }
}

TEST_F(Qzsim, InterfaceInformation) {
  Open();
  ASSERT_EQ(Write(InterfaceInfoRequest()), 0u);
  std::vector<Bytes> got = ReadAll();
  ASSERT_EQ(got.size(), 1u);
  const Bytes &b = got[0];
  ASSERT_TRUE(Is(b, 0, 7));
  // More than 28 bytes, so that every offset read below, up to 27, lies inside the object.
  ASSERT_GT(b.size(), 28u);
  EXPECT_EQ(b[8], 0) << "port number: the board opened";
  ExpectTerminated(b, 9, 9);
  ExpectTerminated(b, 18, 9);
  EXPECT_FALSE(TextAt(b, 9).empty());
  EXPECT_EQ(b.back(), 0);
  // The long name starts at byte 27 and only its terminator follows it; with 40 bytes, the text is
  // 12 characters (27 to 38) and the terminator is byte 39.
  EXPECT_EQ(TextAt(b, 27).size(), b.size() - 28) << "LEN ends right after the long name";
}

// Runs the device information check once for each firmware code given to Open.
class DeviceInfo : public Qzsim, public ::testing::WithParamInterface<const char *> {};

TEST_P(DeviceInfo, CarriesTheFirmwareCodeOfTheOpen) {
  Open(GetParam());
  ASSERT_EQ(Write(DeviceInfoRequest()), 0u);
  std::vector<Bytes> got = ReadAll();
  ASSERT_EQ(got.size(), 1u);
  const Bytes &b = got[0];
  ASSERT_TRUE(Is(b, 2, 3));
  ExpectTerminated(b, 3, 9);
  ExpectTerminated(b, 12, 9);
  ExpectTerminated(b, 21, 6);
  // The text at byte 3 repeats the firmware code the interface was opened with.
  EXPECT_EQ(TextAt(b, 3), GetParam());
  EXPECT_FALSE(TextAt(b, 27).empty());
  EXPECT_EQ(b.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, DeviceInfo, ::testing::Values("CL21", "C1K1"));

TEST_F(Qzsim, ChannelThatDoesNotExistGetsAGeneralError) {
  Open();
  // 2 is the first number past channels 0 and 1; 255 is the largest a byte holds.
  for (uint8_t channel : {2, 255}) {
    ASSERT_EQ(Write(ChannelRequest(CHANNEL_INFO, channel)), 0u);
    std::vector<Bytes> got = ReadAll();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(Is(got[0], 2, 255));
    // The reason names the refused channel in decimal.
    EXPECT_NE(TextAt(got[0], 3).find("channel " + std::to_string(channel)), std::string::npos)
        << TextAt(got[0], 3);
    EXPECT_EQ(got[0].back(), 0);
  }
}

TEST_F(Qzsim, OpenIsRefusedWithAReason) {
  struct Case {
    const char *what;
    Bytes request;
    const char *traffic;
    const char *reasonMentions;
  };
  const Case cases[] = {
      {"board without a board", OpenRequest(3), nullptr, "board 3"},
      {"unknown firmware", OpenRequest(0, "XY99"), nullptr, "XY99"},
      {"bad traffic rate", OpenRequest(0), "fast", "QZSIM_TRAFFIC"},
      {"standard identifier too large", OpenRequest(0), "100,0x800", "QZSIM_TRAFFIC"},
      {"length below 4", OpenRequest(0), "100,1,std,3", "QZSIM_TRAFFIC"},
      {"neither std nor ext", OpenRequest(0), "100,1,xtd", "QZSIM_TRAFFIC"},
  };
  // The interface is never opened here, so each refused open leaves it ready for the next case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared when the case gives none, so that an earlier case's setting does not reach this
    // open.
    if (c.traffic)
      setenv("QZSIM_TRAFFIC", c.traffic, 1);
    else
      unsetenv("QZSIM_TRAFFIC");
    ASSERT_EQ(Write(c.request), 0u);
    std::vector<Bytes> got = ReadAll();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(Is(got[0], 0, 3));
    std::string reason = TextAt(got[0], 3);
    EXPECT_NE(reason.find(c.reasonMentions), std::string::npos) << reason;
    EXPECT_LT(reason.size(), 80u) << "fits the program's error text";
    // Three header bytes, the text and its terminator; a 20-character reason gives 24 bytes.
    EXPECT_EQ(got[0].size(), reason.size() + 4) << "LEN ends after the terminator";
    // A refused open leaves the interface closed, and a closed interface answers this request with
    // status 4 instead of 0.
    EXPECT_EQ(Write(InterfaceInfoRequest()), 4u) << "still closed";
  }
}

TEST_F(Qzsim, BusOnOfAChannelNotSetUpGetsAGeneralError) {
  Open();
  // Only Open ran before this, so channel 1 has had no set-up.
  ASSERT_EQ(Write(ChannelRequest(BUS_ON, 1)), 0u);
  std::vector<Bytes> got = ReadAll();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(Is(got[0], 2, 255));
  EXPECT_NE(TextAt(got[0], 3).find("channel 1"), std::string::npos);
}

}  // namespace
