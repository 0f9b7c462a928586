// Request builders and identifier decoding.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/objects.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct BuilderCase {
  const char *name;
  std::function<uint8_t(uint8_t *)> build;
  Bytes expected; // the whole request, LEN bytes
};

const uint8_t kIdZero[4] = {0x00, 0x00, 0x00, 0x00};
const uint8_t kIdOne[4] = {0x00, 0x20, 0x00, 0x00};
const uint8_t kData0[3] = {0x01, 0x11, 0x12};
const uint8_t kData1[4] = {0x81, 0x21, 0x22, 0x23};
const uint8_t kData12[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

std::vector<BuilderCase> BuilderCases() {
  return {
      {"Close", [](uint8_t *o) { return BuildCloseRequest(o); }, {0x03, 0x00, 0x04}},
      {"InterfaceInfo", [](uint8_t *o) { return BuildInterfaceInfoRequest(o); }, {0x03, 0x00, 0x06}},
      {"DeviceInfo", [](uint8_t *o) { return BuildDeviceInfoRequest(o); }, {0x03, 0x02, 0x02}},
      {"ChannelInfo2", [](uint8_t *o) { return BuildChannelInfoRequest(o, 2); }, {0x04, 0x03, 0x02, 0x02}},
      {"BusOn1", [](uint8_t *o) { return BuildBusOnRequest(o, 1); }, {0x04, 0x03, 0x08, 0x01}},
      {"BusOff0", [](uint8_t *o) { return BuildBusOffRequest(o, 0); }, {0x04, 0x03, 0x0A, 0x00}},
      {"TxFifoSize1", [](uint8_t *o) { return BuildTxFifoSizeRequest(o, 1); }, {0x04, 0x03, 0x1C, 0x01}},
      {"OpenBoard0CL21",
       [](uint8_t *o) { return BuildOpenRequest(o, 0, "CL21", ""); },
       {0x1B, 0x00, 0x02, 0x00, 'C', 'L', '2', '1', 0, 0, 0, 0, 0, 0,
        0,    0,    0,    0,    0,   0,   0,   0,   0, 0, 0, 0, 0}},
      {"OpenBoard9C1K1NullSecondText",
       [](uint8_t *o) { return BuildOpenRequest(o, 9, "C1K1", nullptr); },
       {0x1B, 0x00, 0x02, 0x09, 'C', '1', 'K', '1', 0, 0, 0, 0, 0, 0,
        0,    0,    0,    0,    0,   0,   0,   0,   0, 0, 0, 0, 0}},
      {"OpenTextsCutToTheirFields",
       [](uint8_t *o) { return BuildOpenRequest(o, 3, "ABCDEFGHIJK", "abcdefghijklmnopq"); },
       {0x1B, 0x00, 0x02, 0x03, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0, 'a',
        'b',  'c',  'd',  'e',  'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 0}},
      {"OpenTextsThatJustFit",
       [](uint8_t *o) { return BuildOpenRequest(o, 0, "12345678", "1234567890123"); },
       {0x1B, 0x00, 0x02, 0x00, '1', '2', '3', '4', '5', '6', '7', '8', 0, '1',
        '2',  '3',  '4',  '5',  '6', '7', '8', '9', '0', '1', '2', '3', 0}},
      {"SetupExample",
       [](uint8_t *o) { return BuildSetupRequest(o, 1, 255, 0xC3, 0x49, 0xFA, 0x09); },
       {0x0C, 0x03, 0x04, 0x01, 0xFF, 0xC3, 0x49, 0xFA, 0x09, 0x00, 0x64, 0x00}},
      {"SetupModesHighBitsCleared",
       [](uint8_t *o) { return BuildSetupRequest(o, 0, 0, 0, 0, 0, 0xFF); },
       {0x0C, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x64, 0x00}},
      {"TransmitTemplateChannel0",
       [](uint8_t *o) { return BuildTransmitRequest(o, 0, 0x02, kIdZero, kData0, 3); },
       {0x12, 0x03, 0x14, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x12, 0x00,
        0x00, 0x00, 0x00, 0x00}},
      {"TransmitTemplateChannel1",
       [](uint8_t *o) { return BuildTransmitRequest(o, 1, 0x03, kIdOne, kData1, 4); },
       {0x12, 0x03, 0x14, 0x01, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x81, 0x21, 0x22, 0x23,
        0x00, 0x00, 0x00, 0x00}},
      {"TransmitStandardClearsNonIdentifierBits",
       [](uint8_t *o) {
         const uint8_t id[4] = {0x24, 0x7F, 0x12, 0x34};
         return BuildTransmitRequest(o, 0, 0x00, id, nullptr, 0);
       },
       {0x12, 0x03, 0x14, 0x00, 0x00, 0x00, 0x24, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00}},
      {"TransmitExtendedRemoteClearsLowBitsAndInfoBits4To5",
       [](uint8_t *o) {
         const uint8_t id[4] = {0x00, 0x00, 0x0A, 0xAF};
         return BuildTransmitRequest(o, 1, 0xF8, id, nullptr, 0);
       },
       {0x12, 0x03, 0x14, 0x01, 0x00, 0xC8, 0x00, 0x00, 0x0A, 0xA8, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00}},
      {"TransmitMoreThanEightDataBytesCut",
       [](uint8_t *o) {
         const uint8_t id[4] = {0xFF, 0xFF, 0xFF, 0xFF};
         return BuildTransmitRequest(o, 0, 0x8F, id, kData12, 12);
       },
       {0x12, 0x03, 0x14, 0x00, 0x00, 0x8F, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
}

void PrintTo(const BuilderCase &c, std::ostream *os) { *os << c.name; }

class BuilderTest : public testing::TestWithParam<BuilderCase> {};

// Each request is exactly its bytes, unassigned ones 0 even in a dirty buffer,
// and nothing after its LEN is touched.
TEST_P(BuilderTest, WritesExactlyItsBytes) {
  const BuilderCase &c = GetParam();
  ObjectBuffer buffer;
  memset(buffer, 0xAA, sizeof buffer);
  uint8_t len = c.build(buffer);
  ASSERT_EQ(len, c.expected.size());
  EXPECT_EQ(buffer[OBJ_LEN], len);
  EXPECT_EQ(Bytes(buffer, buffer + len), c.expected);
  for (size_t i = len; i < sizeof buffer; ++i)
    ASSERT_EQ(buffer[i], 0xAA) << "byte " << i << " written past LEN";
}

// The builders need no more room than LEN: an exact heap block shows any
// write beyond it under AddressSanitizer.
TEST_P(BuilderTest, FitsInLenBytes) {
  const BuilderCase &c = GetParam();
  auto exact = std::make_unique<uint8_t[]>(c.expected.size());
  EXPECT_EQ(c.build(exact.get()), c.expected.size());
  EXPECT_EQ(Bytes(exact.get(), exact.get() + c.expected.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Requests, BuilderTest, testing::ValuesIn(BuilderCases()),
                         [](const testing::TestParamInfo<BuilderCase> &info) {
                           return std::string(info.param.name);
                         });

struct IdCase {
  bool extended;
  std::array<uint8_t, 4> bytes;
  uint32_t id;
};

TEST(DecodeCanId, Table) {
  const IdCase cases[] = {
      {false, {0x00, 0x20, 0x00, 0x00}, 1},
      {false, {0xFF, 0xE0, 0x00, 0x00}, 0x7FF},
      {false, {0x24, 0x60, 0x12, 0x34}, 0x123}, // bytes 8-9 play no part
      {false, {0x24, 0x7F, 0xFF, 0xFF}, 0x123}, // nor the low five bits of byte 7
      {false, {0xFF, 0xFF, 0xFF, 0xFF}, 0x7FF},
      {false, {0x00, 0x00, 0x00, 0x00}, 0},
      {true, {0x00, 0x00, 0x0A, 0xA8}, 0x155},
      {true, {0x00, 0x00, 0x0A, 0xAF}, 0x155}, // the low three bits of byte 9 play no part
      {true, {0xFF, 0xFF, 0xFF, 0xF8}, 0x1FFFFFFF},
      {true, {0xFF, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFF},
      {true, {0x80, 0x00, 0x00, 0x00}, 0x10000000},
      {true, {0x00, 0x00, 0x00, 0x08}, 1},
      {true, {0x24, 0x60, 0x00, 0x00}, 0x048C0000},
  };
  for (const IdCase &c : cases)
    EXPECT_EQ(DecodeCanId(c.extended, c.bytes.data()), c.id)
        << (c.extended ? "extended " : "standard ") << std::hex << int{c.bytes[0]} << ' '
        << int{c.bytes[1]} << ' ' << int{c.bytes[2]} << ' ' << int{c.bytes[3]};
}

// A standard identifier reads bytes 6-7 only: two bytes at the end of an
// exact heap block are enough (AddressSanitizer catches a read of byte 8).
TEST(DecodeCanId, StandardReadsTwoBytesOnly) {
  auto two = std::make_unique<uint8_t[]>(2);
  two[0] = 0xFF;
  two[1] = 0xE0;
  EXPECT_EQ(DecodeCanId(false, two.get()), 0x7FFu);
}

// What the transmit builder puts on the wire decodes to the same identifier.
TEST(DecodeCanId, RoundTripsThroughTransmitRequest) {
  ObjectBuffer obj;
  for (uint32_t id : {0u, 1u, 0x123u, 0x555u, 0x7FFu}) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(id >> 3), static_cast<uint8_t>(id << 5), 0, 0};
    BuildTransmitRequest(obj, 0, 0x00, bytes, nullptr, 0);
    EXPECT_EQ(DecodeCanId(false, obj + FRAME_ID), id);
  }
  for (uint32_t id : {0u, 1u, 0x155u, 0x12345678u & 0x1FFFFFFFu, 0x1FFFFFFFu}) {
    uint32_t wire = id << 3;
    const uint8_t bytes[4] = {static_cast<uint8_t>(wire >> 24), static_cast<uint8_t>(wire >> 16),
                              static_cast<uint8_t>(wire >> 8), static_cast<uint8_t>(wire)};
    BuildTransmitRequest(obj, 0, FRAME_INFO_EXTENDED, bytes, nullptr, 0);
    EXPECT_EQ(DecodeCanId(true, obj + FRAME_ID), id);
  }
}

} // namespace
