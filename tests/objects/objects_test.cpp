// The object codec: request and answer builders, CAN identifiers and
// frames, the little-endian helpers and the request lengths.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "protocol/objects.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One case of either suite: build writes an object into the buffer it is given and returns its
// LEN, and expected holds every byte, LEN first, then GID and OID, as in Close's {0x03, 0x00,
// 0x04}.
struct BuilderCase {
  const char *name;
  std::function<uint8_t(uint8_t *)> build;
  Bytes expected; // the whole request, LEN bytes
};

// Identifier bytes as the frame layout holds them: a standard identifier fills the top eleven bits
// of the first two bytes, so kIdOne's 0x20, one shifted left by five, is identifier 1.
const uint8_t kIdZero[4] = {0x00, 0x00, 0x00, 0x00};
const uint8_t kIdOne[4] = {0x00, 0x20, 0x00, 0x00};
const uint8_t kData0[3] = {0x01, 0x11, 0x12};
const uint8_t kData1[4] = {0x81, 0x21, 0x22, 0x23};
// Four bytes more than a frame holds, for the case where the transmit builder keeps eight.
const uint8_t kData12[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

std::vector<BuilderCase> BuilderCases() {
  // The open request is 27 bytes: the board at byte 3, then a nine-byte field of at most 8
  // characters and a zero, and a fourteen-byte one of at most 13 and a zero. So "ABCDEFGHIJK"
  // keeps A to H, and a null second text gives zeros. Setup clears the high four bits of its last
  // argument (0xFF becomes 0x0F) and ends in 0x64 0x00, 100 little-endian, in both cases.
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
         // Byte 7's low five bits and bytes 8-9 are no part of a standard identifier: 0x7F goes
         // out as 0x60, and 0x12 0x34 as zeros.
         const uint8_t id[4] = {0x24, 0x7F, 0x12, 0x34};
         return BuildTransmitRequest(o, 0, 0x00, id, nullptr, 0);
       },
       {0x12, 0x03, 0x14, 0x00, 0x00, 0x00, 0x24, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00}},
      {"TransmitExtendedRemoteClearsLowBitsAndInfoBits4To5",
       [](uint8_t *o) {
         // An extended identifier loses the low three bits of its last byte (0xAF becomes 0xA8),
         // and the frame information loses bits 4-5: 0xF8 goes out as 0xC8, extended and remote
         // with data length 8.
         const uint8_t id[4] = {0x00, 0x00, 0x0A, 0xAF};
         return BuildTransmitRequest(o, 1, 0xF8, id, nullptr, 0);
       },
       {0x12, 0x03, 0x14, 0x01, 0x00, 0xC8, 0x00, 0x00, 0x0A, 0xA8, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00}},
      {"TransmitMoreThanEightDataBytesCut",
       [](uint8_t *o) {
         // Twelve bytes under data length code 15: only the first eight are written, and the
         // all-ones identifier keeps its 29 bits, ending in 0xF8.
         const uint8_t id[4] = {0xFF, 0xFF, 0xFF, 0xFF};
         return BuildTransmitRequest(o, 0, 0x8F, id, kData12, 12);
       },
       {0x12, 0x03, 0x14, 0x00, 0x00, 0x8F, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
}

// Lets gtest name a failing parameter by its name rather than print the struct as raw bytes; gtest
// finds it by argument-dependent lookup in this namespace.
void PrintTo(const BuilderCase &c, std::ostream *os) { *os << c.name; }

class BuilderTest : public testing::TestWithParam<BuilderCase> {};

// Each request is exactly its bytes, unassigned ones 0 even in a dirty buffer,
// and nothing after its LEN is touched.
TEST_P(BuilderTest, WritesExactlyItsBytes) {
  const BuilderCase &c = GetParam();
  ObjectBuffer buffer;
  // The 0xAA fill shows any byte the builder leaves unassigned, inside LEN or past it.
  memset(buffer, 0xAA, sizeof buffer);
  uint8_t len = c.build(buffer);
  // ASSERT, not EXPECT: with a wrong LEN the comparisons that follow would cover the wrong span.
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
  // The block is exactly LEN bytes, so under AddressSanitizer a write one past it aborts the test.
  // Without the sanitizer only the bytes are compared.
  auto exact = std::make_unique<uint8_t[]>(c.expected.size());
  EXPECT_EQ(c.build(exact.get()), c.expected.size());
  EXPECT_EQ(Bytes(exact.get(), exact.get() + c.expected.size()), c.expected);
}

// gtest takes these as test name suffixes, accepted only when made of letters, digits and
// underscores and unique in the suite.
std::string CaseName(const testing::TestParamInfo<BuilderCase> &info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Requests, BuilderTest, testing::ValuesIn(BuilderCases()), CaseName);

// An object of exactly `len` bytes: header, then the given bytes, then text.
Bytes TextObject(std::initializer_list<uint8_t> head, const std::string &text) {
  // The head must hold LEN, GID and OID, with LEN counting the text and its zero: "no board 3"
  // under {0x0E, 0x00, 0x03} is 3 + 10 + 1 = 14 bytes.
  Bytes b(head);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

// Standard identifier 1 with three data bytes: its ReceivedFrame object carries the identifier as
// 0x00 0x20 and zeros after the third data byte.
const CanFrame kRxFrame = {1, false, false, 3, {0x80, 0x21, 0x22, 0, 0, 0, 0, 0}};
// Identifier 0x155 goes out shifted left by three, as 0x00 0x00 0x0A 0xA8, under frame information
// 0x88: extended, eight bytes.
const CanFrame kExtFrame = {0x155, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}};

// Answer layouts: text fields of nine bytes, eight characters and a zero (InterfaceInfo's
// "ABCDEFGHIJ" keeps A to H), and DeviceInfo's version in six. Counts are little-endian. A
// four-byte stamp is written only when stamped, so ChipStatusBusOff's 99 is dropped. The stated
// status puts its state byte after four stamp bytes, which stay zero when unstamped.
std::vector<BuilderCase> AnswerCases() {
  // Captured by copy, since the lambda outlives this function. The open answer cuts it to 251
  // characters, so the object is 3 + 251 + 1 = 255 bytes, the most a one-byte LEN counts.
  const std::string longText(300, 'a');
  return {
      {"OpenAnswerEmpty", [](uint8_t *o) { return BuildOpenAnswer(o, ""); }, {0x04, 0x00, 0x03, 0x00}},
      {"OpenAnswerNull", [](uint8_t *o) { return BuildOpenAnswer(o, nullptr); }, {0x04, 0x00, 0x03, 0x00}},
      {"OpenAnswerReason", [](uint8_t *o) { return BuildOpenAnswer(o, "no board 3"); },
       TextObject({0x0E, 0x00, 0x03}, "no board 3")},
      {"OpenAnswerCutToTheLongestObject",
       [longText](uint8_t *o) { return BuildOpenAnswer(o, longText.c_str()); },
       TextObject({0xFF, 0x00, 0x03}, std::string(251, 'a'))},
      {"GeneralError", [](uint8_t *o) { return BuildGeneralError(o, "x"); }, {0x05, 0x02, 0xFF, 0x78, 0x00}},
      {"InterfaceInfo",
       [](uint8_t *o) { return BuildInterfaceInfo(o, 2, 0x12345678, 1, "QZSIM2", "qzsim", "long"); },
       {0x20, 0x00, 0x07, 0x02, 0x78, 0x56, 0x34, 0x12, 0x01,
        'Q', 'Z', 'S', 'I', 'M', '2', 0, 0, 0,
        'q', 'z', 's', 'i', 'm', 0, 0, 0, 0,
        'l', 'o', 'n', 'g', 0}},
      {"InterfaceInfoFieldsCut",
       [](uint8_t *o) { return BuildInterfaceInfo(o, 1, 0, 0, "ABCDEFGHIJ", "abcdefghij", ""); },
       {0x1C, 0x00, 0x07, 0x01, 0, 0, 0, 0, 0,
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0,
        'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0}},
      {"DeviceInfo",
       [](uint8_t *o) { return BuildDeviceInfo(o, "CL21", "QZSIMFW", "1.0", "fw"); },
       {0x1E, 0x02, 0x03, 'C', 'L', '2', '1', 0, 0, 0, 0, 0,
        'Q', 'Z', 'S', 'I', 'M', 'F', 'W', 0, 0,
        '1', '.', '0', 0, 0, 0,
        'f', 'w', 0}},
      {"DeviceInfoVersionCutToFive",
       [](uint8_t *o) { return BuildDeviceInfo(o, nullptr, nullptr, "123456", nullptr); },
       {0x1C, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0,
        '1', '2', '3', '4', '5', 0, 0}},
      {"ChannelInfo", [](uint8_t *o) { return BuildChannelInfo(o, 0, 1, 0xFA, 16000); },
       {0x0A, 0x03, 0x03, 0x00, 0x01, 0xFA, 0x80, 0x3E, 0x00, 0x00}},
      {"SetupAnswer", [](uint8_t *o) { return BuildSetupAnswer(o, 1, 100); },
       {0x06, 0x03, 0x05, 0x01, 0x64, 0x00}},
      {"ChipStatusBusOff", [](uint8_t *o) { return BuildChipStatus(o, 0, 0x80, 0, false, 99); },
       {0x06, 0x03, 0x0D, 0x00, 0x80, 0x00}},
      {"ChipStatusStamped",
       [](uint8_t *o) { return BuildChipStatus(o, 1, 0x40, 0x12, true, 0x01020304); },
       {0x0A, 0x03, 0x0F, 0x01, 0x40, 0x12, 0x04, 0x03, 0x02, 0x01}},
      {"StatedChipStatusPassive",
       [](uint8_t *o) { return BuildStatedChipStatus(o, 1, 0x40, 0xD9, 2, false, 99); },
       {0x0B, 0x03, 0x0D, 0x01, 0x40, 0xD9, 0x00, 0x00, 0x00, 0x00, 0x02}},
      {"StatedChipStatusStamped",
       [](uint8_t *o) { return BuildStatedChipStatus(o, 0, 0x80, 0, 3, true, 0x01020304); },
       {0x0B, 0x03, 0x0F, 0x00, 0x80, 0x00, 0x04, 0x03, 0x02, 0x01, 0x03}},
      {"ReceiverOverflow", [](uint8_t *o) { return BuildReceiverOverflow(o, 1); },
       {0x04, 0x03, 0x13, 0x01}},
      {"CountedOverflow", [](uint8_t *o) { return BuildCountedOverflow(o, 0, 1000, false); },
       {0x09, 0x03, 0x13, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00}},
      {"CountedOverflowPartly",
       [](uint8_t *o) { return BuildCountedOverflow(o, 1, 0x01020304, true); },
       {0x09, 0x03, 0x13, 0x01, 0x04, 0x03, 0x02, 0x01, 0x01}},
      {"TxFifoSizeAnswer", [](uint8_t *o) { return BuildTxFifoSizeAnswer(o, 0, 32); },
       {0x06, 0x03, 0x1D, 0x00, 0x20, 0x00}},
      {"TxFifoSizeAnswerLarge", [](uint8_t *o) { return BuildTxFifoSizeAnswer(o, 1, 0x1234); },
       {0x06, 0x03, 0x1D, 0x01, 0x34, 0x12}},
      {"ReceivedFrame",
       [](uint8_t *o) { return BuildFrameObject(o, OID_CANL2_RX_FRAME, 1, &kRxFrame, false, 7); },
       {0x12, 0x03, 0x19, 0x01, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x80, 0x21, 0x22, 0x00,
        0x00, 0x00, 0x00, 0x00}},
      {"StampedConfirmation",
       [](uint8_t *o) { return BuildFrameObject(o, OID_CANL2_TX_CONFIRM, 0, &kExtFrame, true, 0xA1B2C3D4); },
       {0x16, 0x03, 0x17, 0x00, 0x00, 0x88, 0x00, 0x00, 0x0A, 0xA8, 1, 2, 3, 4, 5, 6, 7, 8,
        0xD4, 0xC3, 0xB2, 0xA1}},
  };
}

// The answers go through the same fixture, so both checks apply to them too.
INSTANTIATE_TEST_SUITE_P(Answers, BuilderTest, testing::ValuesIn(AnswerCases()), CaseName);

// Shared by the decode and encode tables: four identifier bytes of the frame layout and the
// identifier they stand for.
struct IdCase {
  bool extended;
  std::array<uint8_t, 4> bytes;
  uint32_t id;
};

// A standard identifier is the top eleven bits of the first two bytes: 0x24 0x60 gives (0x24 << 3)
// | (0x60 >> 5) = 0x123. An extended one is the four bytes read big-endian and shifted right by
// three: 0x00000AA8 >> 3 = 0x155.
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
    // The identifier's top eight bits, then its low three at the top of the second byte, the casts
    // dropping what overflows a byte: 0x123 gives 0x24 and 0x60.
    const uint8_t bytes[4] = {static_cast<uint8_t>(id >> 3), static_cast<uint8_t>(id << 5), 0, 0};
    BuildTransmitRequest(obj, 0, 0x00, bytes, nullptr, 0);
    EXPECT_EQ(DecodeCanId(false, obj + FRAME_ID), id);
  }
  for (uint32_t id : {0u, 1u, 0x155u, 0x12345678u & 0x1FFFFFFFu, 0x1FFFFFFFu}) {
    // The extended identifier shifted left by three, written big-endian: 0x155 gives 0x00 0x00
    // 0x0A 0xA8.
    uint32_t wire = id << 3;
    const uint8_t bytes[4] = {static_cast<uint8_t>(wire >> 24), static_cast<uint8_t>(wire >> 16),
                              static_cast<uint8_t>(wire >> 8), static_cast<uint8_t>(wire)};
    BuildTransmitRequest(obj, 0, FRAME_INFO_EXTENDED, bytes, nullptr, 0);
    EXPECT_EQ(DecodeCanId(true, obj + FRAME_ID), id);
  }
}

// The inverse of the decoding table, except that bits beyond the format's width are dropped: 0x800
// as a standard identifier comes out as zeros.
TEST(EncodeCanId, Table) {
  const IdCase cases[] = {
      {false, {0x00, 0x20, 0x00, 0x00}, 1},
      {false, {0xFF, 0xE0, 0x00, 0x00}, 0x7FF},
      {false, {0x24, 0x60, 0x00, 0x00}, 0x123},
      {false, {0x00, 0x00, 0x00, 0x00}, 0x800}, // bits above 11 are dropped
      {true, {0x00, 0x00, 0x0A, 0xA8}, 0x155},
      {true, {0xFF, 0xFF, 0xFF, 0xF8}, 0x1FFFFFFF},
      {true, {0xFF, 0xFF, 0xFF, 0xF8}, 0xFFFFFFFF}, // bits above 29 are dropped
      {true, {0x00, 0x00, 0x00, 0x08}, 1},
  };
  for (const IdCase &c : cases) {
    // The 0xAA fill shows that all four bytes are written, the standard form's last two as zeros.
    uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EncodeCanId(c.extended, c.id, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(c.bytes.begin(), c.bytes.end()))
        << (c.extended ? "extended " : "standard ") << std::hex << c.id;
  }
}

// Every kind of frame: standard and extended, data and remote, each data
// length code. Encoded, it is the frame layout's bytes 4-17; decoded again,
// the same frame.
TEST(Frame, EncodeAndDecodeRoundTrip) {
  for (bool extended : {false, true}) {
    for (bool remote : {false, true}) {
      for (uint8_t dlc = 0; dlc <= 15; ++dlc) {
        SCOPED_TRACE(std::string(extended ? "extended" : "standard") + (remote ? " remote" : "") +
                     " dlc " + std::to_string(dlc));
        CanFrame frame{};
        frame.id = extended ? 0x1ABCDEF5 : 0x5A5;
        frame.extended = extended;
        frame.remote = remote;
        frame.dlc = dlc;
        // A remote frame carries no data, and codes 9 to 15 carry eight bytes, the most a frame
        // holds.
        unsigned carried = remote ? 0 : (dlc > 8 ? 8 : dlc);
        EXPECT_EQ(FrameDataBytes(&frame), carried);
        for (unsigned i = 0; i < carried; ++i)
          frame.data[i] = uint8_t(0xA0 + i);

        ObjectBuffer obj;
        // The 0xEE fill marks what the encoder leaves alone: the channel byte before the frame and
        // the time stamp after it.
        memset(obj, 0xEE, sizeof obj);
        EncodeFrame(&frame, obj);
        EXPECT_EQ(obj[FRAME_CHANNEL], 0xEE) << "the channel is the caller's";
        EXPECT_EQ(obj[FRAME_CHANNEL + 1], 0);
        // Frame information: 0x80 extended, 0x40 remote, the data length code in the low four
        // bits.
        EXPECT_EQ(obj[FRAME_INFO], (extended ? 0x80 : 0) | (remote ? 0x40 : 0) | dlc);
        EXPECT_EQ(DecodeCanId(extended, obj + FRAME_ID), frame.id);
        for (unsigned i = 0; i < FRAME_DATA_WIDTH; ++i)
          EXPECT_EQ(obj[FRAME_DATA + i], i < carried ? 0xA0 + i : 0) << "data byte " << i;
        EXPECT_EQ(obj[FRAME_TIME_STAMP], 0xEE) << "nothing past the data field";

        CanFrame back;
        // The 0x55 fill shows any field decoding leaves unset. Data past the carried bytes must
        // come back as the zeros frame{} began with.
        memset(&back, 0x55, sizeof back);
        DecodeFrame(obj, &back);
        EXPECT_EQ(back.id, frame.id);
        EXPECT_EQ(back.extended, extended);
        EXPECT_EQ(back.remote, remote);
        EXPECT_EQ(back.dlc, dlc);
        EXPECT_EQ(Bytes(back.data, back.data + 8), Bytes(frame.data, frame.data + 8));
      }
    }
  }
}

// What a frame object carries beyond the frame is not part of it: frame
// information bits 4-5, the identifier bytes' spare bits and the data bytes
// past the data length.
TEST(Frame, DecodeIgnoresWhatIsNotTheFrame) {
  // Frame information 0x32 has bits 4-5 set (0x30) and data length 2. Identifier bytes 0x24 0x7F
  // yield 0x123, and the six data bytes past the second read as zeros.
  const uint8_t standard[18] = {18, 3, 25, 1, 0x99, 0x32, 0x24, 0x7F, 0x12, 0x34,
                                1, 2, 3, 4, 5, 6, 7, 8};
  CanFrame f;
  DecodeFrame(standard, &f);
  EXPECT_FALSE(f.extended);
  EXPECT_FALSE(f.remote);
  EXPECT_EQ(f.id, 0x123u);
  EXPECT_EQ(f.dlc, 2);
  EXPECT_EQ(Bytes(f.data, f.data + 8), (Bytes{1, 2, 0, 0, 0, 0, 0, 0}));

  // 0xC8 is extended and remote with data length 8. 0x0A 0xAF decodes as 0x0A 0xA8 would, to
  // 0x155.
  const uint8_t remote[18] = {18, 3, 25, 0, 0, 0xC8, 0x00, 0x00, 0x0A, 0xAF,
                              1, 2, 3, 4, 5, 6, 7, 8};
  DecodeFrame(remote, &f);
  EXPECT_TRUE(f.extended);
  EXPECT_TRUE(f.remote);
  EXPECT_EQ(f.id, 0x155u);
  EXPECT_EQ(f.dlc, 8);
  EXPECT_EQ(Bytes(f.data, f.data + 8), Bytes(8, 0)) << "a remote frame carries no data";
}

TEST(LittleEndian, Table) {
  struct U16Case {
    uint16_t value;
    Bytes bytes;
  };
  for (const U16Case &c : {U16Case{0, {0, 0}}, U16Case{100, {0x64, 0}}, U16Case{0x1234, {0x34, 0x12}},
                           U16Case{0xFFFF, {0xFF, 0xFF}}}) {
    // Writing at offset 1 tries an odd address; the 0xAA guards on either side show exactly two
    // bytes written, low byte first.
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    PutU16(buffer + 1, c.value); // any alignment
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xAA, c.bytes[0], c.bytes[1], 0xAA})) << c.value;
    EXPECT_EQ(GetU16(buffer + 1), c.value);
  }
  struct U32Case {
    uint32_t value;
    Bytes bytes;
  };
  for (const U32Case &c : {U32Case{8000, {0x40, 0x1F, 0, 0}}, U32Case{0x12345678, {0x78, 0x56, 0x34, 0x12}},
                           U32Case{0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}, U32Case{0x80000001, {1, 0, 0, 0x80}}}) {
    // Four bytes this time; 0x80000001 puts the top bit in the last byte.
    uint8_t buffer[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    PutU32(buffer + 1, c.value);
    Bytes expected = {0xAA};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    expected.push_back(0xAA);
    EXPECT_EQ(Bytes(buffer, buffer + 6), expected) << c.value;
    EXPECT_EQ(GetU32(buffer + 1), c.value);
  }
}

// Every GID and OID: the requests of the catalogue have their LEN, anything
// else (answers, events, unknown objects, group 1) is no request.
TEST(RequestLength, EveryGroupAndObject) {
  struct Request {
    uint8_t gid, oid;
    int len;
  };
  // GID, OID and LEN of each request, matching the builders above: 27 for open, 12 for setup, 18
  // for transmit.
  const Request requests[] = {
      {0, 2, 27}, {0, 4, 3},  {0, 6, 3},  {2, 2, 3},   {3, 2, 4},
      {3, 4, 12}, {3, 8, 4},  {3, 10, 4}, {3, 20, 18}, {3, 28, 4},
  };
  unsigned found = 0;
  // All 65536 pairs are tried: RequestLength must give -1 for every pair the table lacks.
  for (unsigned gid = 0; gid < 256; ++gid) {
    for (unsigned oid = 0; oid < 256; ++oid) {
      int expected = -1;
      for (const Request &r : requests)
        if (r.gid == gid && r.oid == oid)
          expected = r.len;
      int len = RequestLength(uint8_t(gid), uint8_t(oid));
      ASSERT_EQ(len, expected) << gid << "/" << oid;
      found += len > 0;
    }
  }
  EXPECT_EQ(found, std::size(requests));
}

TEST(TextTerminated, Table) {
  // True when a zero byte lies within the first n bytes. The zero here is byte 4, so 5 bytes hold
  // it and 4 do not. From byte 4, one byte is the zero itself; from byte 5, it is 'x'.
  const uint8_t text[] = {'C', 'L', '2', '1', 0, 'x'};
  EXPECT_TRUE(TextTerminated(text, 5));
  EXPECT_FALSE(TextTerminated(text, 4));
  EXPECT_TRUE(TextTerminated(text + 4, 1));
  EXPECT_FALSE(TextTerminated(text + 5, 1));
}

// An overflow that counts, one that counts some, one of the old form, and
// the old form with bytes past its LEN that are not its own.
TEST(ReadOverflowLoss, CountsOnlyWhatTheObjectSays) {
  struct Case {
    std::vector<uint8_t> object;
    uint32_t lost;
    bool uncounted;
  };
  // LEN 9 carries the count little-endian in bytes 4-7 (0xE8 0x03 is 1000) and a partly flag in
  // byte 8. The LEN-4 form gives 0 and uncounted, even when the bytes past its LEN hold 1000.
  const Case cases[] = {
      {{0x09, 0x03, 0x13, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00}, 1000, false},
      {{0x09, 0x03, 0x13, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01}, 5, true},
      {{0x09, 0x03, 0x13, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0xFFFFFFFF, false},
      {{0x04, 0x03, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, true},
      {{0x04, 0x03, 0x13, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x00}, 0, true},
  };
  for (const Case &c : cases) {
    // No case expects 7, so lost must be written every time.
    uint32_t lost = 7;
    bool uncounted = false;
    ReadOverflowLoss(c.object.data(), &lost, &uncounted);
    EXPECT_EQ(lost, c.lost) << int(c.object[OBJ_LEN]) << " " << int(c.object[4]);
    EXPECT_EQ(uncounted, c.uncounted) << int(c.object[OBJ_LEN]) << " " << int(c.object[4]);
  }
}

// The state byte of a LEN-11 status when the status byte agrees with it;
// the status byte alone for the short forms, a state that contradicts it
// or one out of range, and bytes past LEN that are not the object's.
TEST(ReadChipState, TrustsTheStateOnlyWhereTheStatusAgrees) {
  struct Case {
    std::vector<uint8_t> object;
    uint8_t state;
  };
  // Status byte 4: 0x80 is bus off and wins over 0x40; 0x40 alone is warning or passive; neither
  // is active. Byte 10 counts only in a LEN-11 object: 1 warning and 2 passive under 0x40, 0
  // active and 3 bus off where the status agrees. Any other pairing, 4 included, falls back to the
  // status.
  const Case cases[] = {
      {{0x06, 0x03, 0x0D, 0x00, 0x00, 0x00}, CHIP_STATE_ACTIVE},
      {{0x06, 0x03, 0x0D, 0x00, 0x40, 0xD9}, CHIP_STATE_WARNING_OR_PASSIVE},
      {{0x06, 0x03, 0x0D, 0x00, 0x80, 0x00}, CHIP_STATE_BUS_OFF},
      {{0x0A, 0x03, 0x0F, 0x00, 0xC0, 0x00, 1, 2, 3, 4}, CHIP_STATE_BUS_OFF},
      {{0x0A, 0x03, 0x0F, 0x00, 0x40, 0x00, 1, 2, 3, 4, 2}, CHIP_STATE_WARNING_OR_PASSIVE},
      {{0x0B, 0x03, 0x0D, 0x00, 0x40, 0xD9, 0, 0, 0, 0, 1}, CHIP_STATE_WARNING},
      {{0x0B, 0x03, 0x0F, 0x01, 0x40, 0xD9, 1, 2, 3, 4, 2}, CHIP_STATE_PASSIVE},
      {{0x0B, 0x03, 0x0D, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0}, CHIP_STATE_ACTIVE},
      {{0x0B, 0x03, 0x0D, 0x00, 0xC0, 0x00, 0, 0, 0, 0, 3}, CHIP_STATE_BUS_OFF},
      {{0x0B, 0x03, 0x0D, 0x00, 0x00, 0x00, 0, 0, 0, 0, 2}, CHIP_STATE_ACTIVE},
      {{0x0B, 0x03, 0x0D, 0x00, 0x40, 0x00, 0, 0, 0, 0, 0}, CHIP_STATE_WARNING_OR_PASSIVE},
      {{0x0B, 0x03, 0x0D, 0x00, 0x40, 0x00, 0, 0, 0, 0, 3}, CHIP_STATE_WARNING_OR_PASSIVE},
      {{0x0B, 0x03, 0x0D, 0x00, 0x80, 0x00, 0, 0, 0, 0, 2}, CHIP_STATE_BUS_OFF},
      {{0x0B, 0x03, 0x0D, 0x00, 0x40, 0x00, 0, 0, 0, 0, 4}, CHIP_STATE_WARNING_OR_PASSIVE},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> object = c.object;
    // Zero padding to a full buffer lets the reader look at byte 10 of a short form. The LEN-10
    // case leaves a 2 there, which must not count.
    object.resize(OBJECT_BUFFER_SIZE, 0);
    EXPECT_EQ(ReadChipState(object.data()), c.state)
        << "LEN " << int(c.object[OBJ_LEN]) << ", status " << std::hex << int(c.object[4])
        << ", byte 10 " << int(object[CS_STATE]);
  }
}

} // namespace
