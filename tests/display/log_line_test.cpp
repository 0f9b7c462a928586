// Log lines and the frames objects stand for in them. The error frames'
// meaning is checked against candump -e and tshark in the VM and peer tests;
// here the mapping of every status bit and error code is pinned down.
#include <gtest/gtest.h>

#include <string>

#include "display/log_line.h"
#include "protocol/objects.h"

namespace {

std::string LineOf(const uint8_t *object, uint64_t timeUs = 1734000000123456ull,
                   const char *name = "can0") {
  TextFrame frame;
  if (!ObjectLogFrame(object, &frame))
    return "(none)";
  char out[LOG_LINE_SIZE];
  size_t n = FormatLogLine(timeUs, name, &frame, out);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}

std::string StatusLine(uint8_t status, uint8_t chipError) {
  ObjectBuffer o{};
  BuildChipStatus(o, 0, status, chipError, false, 0);
  return LineOf(o);
}

TEST(LogLine, FramesAsCandumpWritesThem) {
  struct Case {
    uint8_t oid;
    CanFrame frame;
    const char *line;
  };
  const Case cases[] = {
      {OID_CANL2_RX_FRAME, {0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
       "(1734000000.123456) can0 123#DEADBEEF\n"},
      {OID_CANL2_RX_FRAME_TS, {0x1ABCDEF0, true, false, 2, {1, 2}},
       "(1734000000.123456) can0 1ABCDEF0#0102\n"},
      {OID_CANL2_TX_CONFIRM, {0x7FF, false, false, 0, {}}, "(1734000000.123456) can0 7FF#\n"},
      {OID_CANL2_TX_CONFIRM_TS, {0x1, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
       "(1734000000.123456) can0 00000001#0102030405060708\n"},
      // Remote frames: the length after R only when it is not 0.
      {OID_CANL2_RX_FRAME, {0x123, false, true, 0, {}}, "(1734000000.123456) can0 123#R\n"},
      {OID_CANL2_RX_FRAME, {0x123, false, true, 4, {}}, "(1734000000.123456) can0 123#R4\n"},
      {OID_CANL2_RX_FRAME, {0x12345678, true, true, 3, {}},
       "(1734000000.123456) can0 12345678#R3\n"},
      // A data length code above 8 carries 8 bytes, as a classic frame does.
      {OID_CANL2_RX_FRAME, {0x100, false, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}},
       "(1734000000.123456) can0 100#0102030405060708\n"},
  };
  for (const Case &c : cases) {
    ObjectBuffer o{};
    BuildFrameObject(o, c.oid == OID_CANL2_RX_FRAME_TS ? OID_CANL2_RX_FRAME
                        : c.oid == OID_CANL2_TX_CONFIRM_TS ? OID_CANL2_TX_CONFIRM
                                                            : c.oid,
                     0, &c.frame, c.oid == OID_CANL2_RX_FRAME_TS || c.oid == OID_CANL2_TX_CONFIRM_TS,
                     77);
    EXPECT_EQ(LineOf(o), c.line);
  }
}

// A direction ends a frame's line as python-can's log writer ends it; an
// error frame's line has none, whatever was asked.
TEST(LogLine, ADirectionEndsAFramesLineButNotAnErrorFrames) {
  struct Case {
    TextFrame frame;
    LogDirection direction;
    const char *line;
  };
  const TextFrame data = {0x123, 2, {0xDE, 0xAD}};
  const TextFrame remote = {CANID_RTR_FLAG | 0x7FF, 4, {}};
  const TextFrame extended = {CANID_EFF_FLAG | 0x1ABCDEF0, 0, {}};
  const TextFrame error = {CANID_ERR_FLAG | CANERR_CRTL, 8, {0, 0x40}};
  const Case cases[] = {
      {data, LOG_NO_DIRECTION, "(1734000000.123456) can0 123#DEAD\n"},
      {data, LOG_RECEIVED, "(1734000000.123456) can0 123#DEAD R\n"},
      {data, LOG_SENT, "(1734000000.123456) can0 123#DEAD T\n"},
      {remote, LOG_SENT, "(1734000000.123456) can0 7FF#R4 T\n"},
      {extended, LOG_RECEIVED, "(1734000000.123456) can0 1ABCDEF0# R\n"},
      {error, LOG_RECEIVED, "(1734000000.123456) can0 20000004#0040000000000000\n"},
      {error, LOG_SENT, "(1734000000.123456) can0 20000004#0040000000000000\n"},
  };
  for (const Case &c : cases) {
    char out[LOG_LINE_SIZE];
    size_t n = FormatLogLine(1734000000123456ull, "can0", &c.frame, out, c.direction);
    EXPECT_EQ(std::string(out, n), c.line);
  }
  // The longest line fits, direction included.
  const TextFrame longest = {CANID_EFF_FLAG | 0x1FFFFFFF, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
  char out[LOG_LINE_SIZE];
  size_t n = FormatLogLine(UINT64_MAX, "fifteen_chars_x", &longest, out, LOG_SENT);
  EXPECT_LT(n, sizeof out);
  EXPECT_EQ(std::string(out, n),
            "(18446744073709.551615) fifteen_chars_x 1FFFFFFF#0102030405060708 T\n");
}

TEST(LogLine, TimeHasTenDigitSecondsAndSixDecimalsAndTheNameAsGiven) {
  ObjectBuffer o{};
  CanFrame f{0x42, false, false, 1, {0xAB}};
  BuildFrameObject(o, OID_CANL2_RX_FRAME, 1, &f, false, 0);
  EXPECT_EQ(LineOf(o, 0, "x"), "(0000000000.000000) x 042#AB\n");
  EXPECT_EQ(LineOf(o, 1000000000000001ull, "vcanlongname15c"),
            "(1000000000.000001) vcanlongname15c 042#AB\n");
  EXPECT_EQ(LineOf(o, 12345678901999999ull, "can1"), "(12345678901.999999) can1 042#AB\n");
}

// Status byte (bit 7 bus off, bit 6 warning) and the SJA1000-form error code
// as linux/can/error.h classes and data bytes.
TEST(LogLine, StatusEventsAreErrorFrames) {
  struct Case {
    uint8_t status, chipError;
    const char *frame;
  };
  const Case cases[] = {
      {0x00, 0x00, "20000004#0040000000000000"}, // back to error active
      {0x80, 0x00, "20000040#0000000000000000"}, // bus off
      {0x40, 0x00, "20000004#000C000000000000"}, // RX and TX warning
      {0xC0, 0x00, "20000044#000C000000000000"},
      // stuff error while receiving, in the data field
      {0x40, 0xAA, "2000008C#000C040A00000000"},
      // bit error while sending, in the identifier
      {0x00, 0x05, "20000088#0000810500000000"},
      // form error while receiving at the CRC delimiter
      {0x00, 0x78, "20000088#0000021800000000"},
      // "other" at the acknowledge slot while sending: no acknowledge
      {0x00, 0xD9, "200000A8#0000801900000000"},
      // "other" at the acknowledge slot while receiving: just a protocol error
      {0x80, 0xF9, "200000C8#0000001900000000"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(StatusLine(c.status, c.chipError), std::string("(1734000000.123456) can0 ") +
                                                     c.frame + "\n")
        << std::hex << int(c.status) << " " << int(c.chipError);
  // The stamped form is the same frame.
  ObjectBuffer o{};
  BuildChipStatus(o, 1, 0x80, 0, true, 1234);
  EXPECT_EQ(LineOf(o), "(1734000000.123456) can0 20000040#0000000000000000\n");
  uint32_t stamp = 0;
  EXPECT_TRUE(ObjectTimeStamp(o, &stamp));
  EXPECT_EQ(stamp, 1234u);
}

TEST(LogLine, ReceiverOverflowIsAControllerRxOverflow) {
  ObjectBuffer o{};
  BuildReceiverOverflow(o, 1);
  EXPECT_EQ(LineOf(o), "(1734000000.123456) can0 20000004#0001000000000000\n");
  uint32_t stamp;
  EXPECT_FALSE(ObjectTimeStamp(o, &stamp));
}

TEST(LogLine, OtherObjectsAreNoFrames) {
  ObjectBuffer setup{}, info{}, error{}, fifo{}, raw{};
  BuildSetupAnswer(setup, 0, 100);
  BuildChannelInfo(info, 0, 1, 0xFA, 16000);
  BuildGeneralError(error, "x");
  BuildTxFifoSizeAnswer(fifo, 0, 32);
  raw[OBJ_LEN] = 4;
  raw[OBJ_GID] = 4;
  raw[OBJ_OID] = OID_CANL2_RX_FRAME; // another group
  for (const uint8_t *o : {setup, info, error, fifo, raw}) {
    TextFrame frame;
    EXPECT_FALSE(ObjectLogFrame(o, &frame));
  }
}

TEST(LogLine, TimeStampsOfTheStampedFormsOnly) {
  ObjectBuffer o{};
  CanFrame f{0x1, false, false, 0, {}};
  uint32_t stamp = 0;
  BuildFrameObject(o, OID_CANL2_RX_FRAME, 0, &f, true, 0xFFFFFFFEu);
  EXPECT_TRUE(ObjectTimeStamp(o, &stamp));
  EXPECT_EQ(stamp, 0xFFFFFFFEu);
  BuildFrameObject(o, OID_CANL2_TX_CONFIRM, 0, &f, true, 5);
  EXPECT_TRUE(ObjectTimeStamp(o, &stamp));
  EXPECT_EQ(stamp, 5u);
  BuildFrameObject(o, OID_CANL2_RX_FRAME, 0, &f, false, 0);
  EXPECT_FALSE(ObjectTimeStamp(o, &stamp));
  BuildChipStatus(o, 0, 0, 0, false, 0);
  EXPECT_FALSE(ObjectTimeStamp(o, &stamp));
}

} // namespace
