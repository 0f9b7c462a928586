// Each object reaches the output service in a single write, so that another
// thread's text can only fall between two objects; frame lines, and only
// they, through the write that may wait in the buffer. The output service is
// replaced here by a recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/output.h"

namespace {
std::vector<std::string> g_writes;
std::vector<bool> g_frameLine; // each write's: through OutWriteFrameLine
} // namespace

void OutInit() {}
void OutWrite(const char *text, size_t length) {
  g_writes.emplace_back(text, length);
  g_frameLine.push_back(false);
}
void OutWriteFrameLine(const char *text, size_t length) {
  g_writes.emplace_back(text, length);
  g_frameLine.push_back(true);
}
void OutText(const char *text) { OutWrite(text, strlen(text)); }
void OutFlush() {}

namespace {

ObjectBuffer *Object(std::initializer_list<uint8_t> head) {
  static ObjectBuffer obj;
  memset(obj, 0, sizeof obj);
  std::copy(head.begin(), head.end(), obj);
  return &obj;
}

TEST(SingleWrite, EveryMultiPartFormatIsOneWrite) {
  struct Case {
    std::initializer_list<uint8_t> head;
    const char *start;
    bool frameLine;
  } cases[] = {
      {{0x1C, 0x00, 0x07, 1, 0, 0, 0, 0, 0, 'B'}, "InterfaceInfo\n", false},
      {{0x1C, 0x02, 0x03, 'C', 'L', '2', '1'}, "DeviceInfo\n", false},
      {{0x16, 0x03, 0x1B, 0, 0, 0x88, 0, 0, 0x0A, 0xA8, 1, 2, 3, 4, 5, 6, 7, 8},
       "RX0 ID:X-Id",
       true},
      {{0x12, 0x03, 0x19, 1, 0, 0x42, 0x24, 0x60}, "RX1 ID:S-Id", true},
      {{0x16, 0x03, 0x17, 1, 0, 0x42, 0x24, 0x60}, "TX1 ID:S-Id", true},
      {{0x12, 0x03, 0x15, 0, 0, 0x42, 0x24, 0x60}, "TX0 ID:S-Id", true},
      {{0x0A, 0x03, 0x0F, 0, 0xC0, 0x01}, "CanL2ChipStatusChanged: Channel:0BusOff", false},
      {{0x04, 0x03, 0x13, 0}, "CanL2ChipReceiverOverFlow", false},
      {{0x05, 0x03, 0x07, 0, 2}, "CanL2SetMaskAndCode: Channel:0 Error:", false},
      {{0x06, 0x03, 0x1D, 2, 8, 0}, "QzObj: 06 03 1d 02 08 00\n", false},
      {{0x05, 0x09, 0x01, 0x02, 0x03}, "QzObj: 05 09 01 02 03\n", false},
  };
  for (const Case &c : cases) {
    g_writes.clear();
    g_frameLine.clear();
    DisplayObject(*Object(c.head));
    ASSERT_EQ(g_writes.size(), 1u) << c.start;
    EXPECT_EQ(g_writes[0].rfind(c.start, 0), 0u) << g_writes[0];
    EXPECT_EQ(g_frameLine[0], c.frameLine) << g_writes[0];
    EXPECT_EQ(g_writes[0].back(), '\n');
    EXPECT_EQ(g_writes[0].find('\0'), std::string::npos);
  }
}

TEST(SingleWrite, EmptyOpenAnswerWritesNothing) {
  g_writes.clear();
  DisplayObject(*Object({0x04, 0x00, 0x03, 0x00}));
  EXPECT_TRUE(g_writes.empty());
  DisplayObject(*Object({0x05, 0x00, 0x03, 'x', 0x00}));
  ASSERT_EQ(g_writes.size(), 1u);
  EXPECT_EQ(g_writes[0], "Open ErrorString: x\n");
}

} // namespace
