// qzsim's answers to every request, its refusals and its event.
#include "qzsim_fixture.h"

#include <cstring>
#include <fcntl.h>

using namespace qzsim_test;

namespace {

std::string TextAt(const Bytes &b, size_t at) {
  if (at >= b.size())
    return "";
  const char *p = reinterpret_cast<const char *>(b.data() + at);
  return std::string(p, strnlen(p, b.size() - at));
}

// The text ends with its terminator inside the field (or, for the last
// field, as the object's last byte).
void ExpectTerminated(const Bytes &b, size_t at, size_t width) {
  EXPECT_NE(std::memchr(b.data() + at, 0, width), nullptr) << "text at byte " << at;
}

TEST_F(Qzsim, AnswersEachRequestWithItsAnswer) {
  Open();
  struct Case {
    const char *what;
    Bytes request;
    Bytes answer;
  };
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
  ASSERT_GT(b.size(), 28u);
  EXPECT_EQ(b[8], 0) << "port number: the board opened";
  ExpectTerminated(b, 9, 9);
  ExpectTerminated(b, 18, 9);
  EXPECT_FALSE(TextAt(b, 9).empty());
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(TextAt(b, 27).size(), b.size() - 28) << "LEN ends right after the long name";
}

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
  EXPECT_EQ(TextAt(b, 3), GetParam());
  EXPECT_FALSE(TextAt(b, 27).empty());
  EXPECT_EQ(b.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, DeviceInfo, ::testing::Values("CL21", "C1K1"));

TEST_F(Qzsim, ChannelThatDoesNotExistGetsAGeneralError) {
  Open();
  for (uint8_t channel : {2, 255}) {
    ASSERT_EQ(Write(ChannelRequest(CHANNEL_INFO, channel)), 0u);
    std::vector<Bytes> got = ReadAll();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(Is(got[0], 2, 255));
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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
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
    EXPECT_EQ(got[0].size(), reason.size() + 4) << "LEN ends after the terminator";
    EXPECT_EQ(Write(InterfaceInfoRequest()), 4u) << "still closed";
  }
}

TEST_F(Qzsim, StatusesForTheInterfaceState) {
  // Closed: every request but open and close is refused with 4.
  for (const Bytes &request : {InterfaceInfoRequest(), DeviceInfoRequest(),
                               ChannelRequest(CHANNEL_INFO, 0), ChannelRequest(BUS_ON, 0),
                               SetupRequest(0, 0, 0x14, 0), TransmitRequest(0, 2, StandardId(1), {1, 2})})
    EXPECT_EQ(Write(request), 4u) << int(request[1]) << "/" << int(request[2]);
  EXPECT_EQ(Write(CloseRequest()), 0u) << "close is always accepted";
  EXPECT_TRUE(ReadAll().empty());

  EXPECT_EQ(Write(OpenRequest(10)), 5u) << "not a board number";
  EXPECT_EQ(Write(OpenRequest(255)), 5u);
  EXPECT_TRUE(ReadAll().empty());

  Open();
  EXPECT_EQ(Write(OpenRequest()), 4u) << "already open";
  EXPECT_EQ(Write(CloseRequest()), 0u);
  EXPECT_EQ(Write(InterfaceInfoRequest()), 4u) << "closed again";
  Open();  // and it opens again
}

TEST_F(Qzsim, MalformedRequestsAreRefusedWith6) {
  Open();
  Bytes noTerminator = OpenRequest();
  std::memset(noTerminator.data() + OPEN_FIRMWARE_CODE, 'C', OPEN_FIRMWARE_CODE_WIDTH);
  Bytes secondTextUnterminated = OpenRequest();
  std::memset(secondTextUnterminated.data() + OPEN_SECOND_TEXT, 'x', OPEN_SECOND_TEXT_WIDTH);
  Bytes openLen26 = OpenRequest();
  openLen26[0] = 26;
  Bytes transmitLen22 = TransmitRequest(0, 2, StandardId(1), {1, 2});
  transmitLen22[0] = 22;
  struct Case {
    const char *what;
    Bytes request;
  };
  const Case cases[] = {
      {"LEN 0", {0, 0, 4}},
      {"LEN 2", {2, 0, 4}},
      {"unknown group", {3, 4, 2}},
      {"group 1", {3, 1, 2}},
      {"unknown driver object", {3, 0, 8}},
      {"answer OID sent as request", {4, 3, 3, 0}},
      {"mask-and-code request", {4, 3, 6, 0}},
      {"unknown CAN object", {4, 3, 30, 0}},
      {"close with LEN 4", {4, 0, 4, 0}},
      {"interface info with LEN 4", {4, 0, 6, 0}},
      {"open with LEN 26", openLen26},
      {"channel request with LEN 5", {5, 3, 8, 0, 0}},
      {"set-up with LEN 11", {11, 3, 4, 0, 255, 0, 0x14, 0xFA, 0, 0, 100}},
      {"transmit with LEN 22", transmitLen22},
      {"firmware code without terminator", noTerminator},
      {"second text without terminator", secondTextUnterminated},
      {"set-up of channel 2", SetupRequest(2, 0, 0x14, 0)},
      {"bus on channel 2", ChannelRequest(BUS_ON, 2)},
      {"bus off channel 7", ChannelRequest(BUS_OFF, 7)},
      {"FIFO size channel 2", ChannelRequest(FIFO_SIZE, 2)},
      {"transmit on channel 2", TransmitRequest(2, 2, StandardId(1), {1, 2})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.request), 6u);
  }
  EXPECT_EQ(write_(nullptr), 6u);
  EXPECT_EQ(read_(nullptr), 6u);
  EXPECT_TRUE(ReadAll().empty()) << "a refused request is not answered";
  // The malformed open did not disturb the open interface.
  EXPECT_EQ(Write(ChannelRequest(FIFO_SIZE, 1)), 0u);
  EXPECT_EQ(ReadAll().size(), 1u);
}

TEST_F(Qzsim, BusOnOfAChannelNotSetUpGetsAGeneralError) {
  Open();
  ASSERT_EQ(Write(ChannelRequest(BUS_ON, 1)), 0u);
  std::vector<Bytes> got = ReadAll();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(Is(got[0], 2, 255));
  EXPECT_NE(TextAt(got[0], 3).find("channel 1"), std::string::npos);
}

// ---- the event ----

uint64_t Signals(int event) {
  eventfd_t value = 0;
  return eventfd_read(event, &value) == 0 ? value : 0;
}

TEST_F(Qzsim, SignalsWhenObjectsBecomeWaiting) {
  Open();
  Signals(event_);  // the open answer's signal
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 0)), 0u);
  EXPECT_EQ(Signals(event_), 1u) << "none -> some";
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 1)), 0u);
  EXPECT_EQ(ReadAll().size(), 2u);
  ASSERT_EQ(Write(ChannelRequest(CHANNEL_INFO, 0)), 0u);
  EXPECT_GE(Signals(event_), 1u) << "none -> some again after the queue was emptied";
  EXPECT_EQ(ReadAll().size(), 1u);
}

TEST_F(Qzsim, RegisteringAnEventWhileObjectsWaitSignalsIt) {
  Open();
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 0)), 0u);
  int second = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_EQ(setEvent_(second), 0u);
  EXPECT_EQ(Signals(second), 1u);
  // The program may close its event before the close request; the driver
  // keeps working and never touches a reused descriptor number.
  close(second);
  int other = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_EQ(ReadAll().size(), 1u);
  ASSERT_EQ(Write(ChannelRequest(FIFO_SIZE, 1)), 0u);
  EXPECT_EQ(Signals(other), 0u);
  EXPECT_EQ(ReadAll().size(), 1u);
  close(other);
}

TEST_F(Qzsim, CloseForgetsTheEvent) {
  Open();
  ASSERT_EQ(Write(CloseRequest()), 0u);
  Signals(event_);
  ASSERT_EQ(Write(OpenRequest()), 0u);
  EXPECT_EQ(Signals(event_), 0u);
  EXPECT_EQ(ReadAll().size(), 1u) << "the open answer, found by polling";
}

TEST_F(Qzsim, AHandleThatIsNoEventIsRefusedWith3) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  EXPECT_EQ(setEvent_(pipeFds[1]), 3u);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(setEvent_(-1), 3u);
  EXPECT_EQ(setEvent_(intptr_t(1) << 40), 3u);
  EXPECT_EQ(setEvent_(event_), 0u);
}

}  // namespace
