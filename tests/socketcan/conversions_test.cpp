// Bit timing back to the SJA1000 registers, frame objects and struct can_frame,
// CAN error frames as controller status.
#include <gtest/gtest.h>

#include <cstring>
#include <linux/can/error.h>
#include <vector>

#include "protocol/objects.h"
#include "interfaces/socketcan/conversions.h"

namespace {

// One rate both ways: the two register values, and the bit rate, the sample point in per mille and
// the jump width they stand for.
struct RateCase {
  uint8_t btr0, btr1;
  uint32_t bitrate, samplePoint, sjw;
};

// The register values users pass for the usual rates (16 MHz), both ways.
const RateCase kDocumentedRates[] = {
    {0x00, 0x14, 1000000, 750, 1}, {0x00, 0x16, 800000, 800, 1},
    {0x00, 0x1c, 500000, 875, 1},  {0x01, 0x1c, 250000, 875, 1},
    {0x03, 0x1c, 125000, 875, 1},  {0x04, 0x1c, 100000, 875, 1},
    {0x09, 0x1c, 50000, 875, 1},   {0x31, 0x1c, 10000, 875, 1},
};

TEST(SocketcanBitTiming, DocumentedRatesBackToRegisters) {
  for (const RateCase &c : kDocumentedRates) {
    uint8_t b0 = 0xEE, b1 = 0xEE;
    // b0 and b1 start at 0xEE, so an answer that leaves them unwritten cannot pass. For 500
    // kbit/s, 0x00 gives a prescaler of 1 (a quantum of 2 clock cycles, 125 ns), and 0x1c gives
    // 1+13+2 = 16 quanta, 2 us, sampled after 14 of them: 875.
    ASSERT_TRUE(TimingToBtr(c.bitrate, c.samplePoint, c.sjw, &b0, &b1)) << c.bitrate;
    EXPECT_EQ(b0, c.btr0) << c.bitrate;
    EXPECT_EQ(b1, c.btr1) << c.bitrate;
  }
}

TEST(SocketcanBitTiming, SjwAndOtherSplitsBackToRegisters) {
  // The demo's c3 49: 125 kbit/s with a late SJW of 4 and 11 of 16 quanta
  // before the sample point.
  uint8_t b0, b1;
  // 0xc3 is a jump width of 4 and a prescaler of 4 (a quantum of 0.5 us); 0x49 is 1+10+5 = 16
  // quanta, 8 us, giving 125 kbit/s, sampled after 11 of 16: 687.5, rounded to 688.
  ASSERT_TRUE(TimingToBtr(125000, 688, 4, &b0, &b1));
  EXPECT_EQ(b0, 0xc3);
  EXPECT_EQ(b1, 0x49);
}

// Whatever the registers found, they decode to the rate asked for.
TEST(SocketcanBitTiming, RegistersFoundDecodeToTheRate) {
  for (uint32_t bitrate : {1000000u, 500000u, 400000u, 200000u, 125000u, 20000u, 10000u}) {
    uint8_t b0, b1;
    // A sample point of 800 and a jump width of 2 for every rate, then DecodeBtr reads the
    // registers back.
    ASSERT_TRUE(TimingToBtr(bitrate, 800, 2, &b0, &b1)) << bitrate;
    BitTiming t = DecodeBtr(b0, b1);
    // A bit that divides the clock into whole cycles means the rate is exact, not rounded.
    EXPECT_EQ(SJA1000_CLOCK_HZ % t.cyclesPerBit, 0u) << bitrate;
    EXPECT_EQ(t.bitrate, bitrate);
    EXPECT_EQ(t.sjw, 2u);
    // The sample point may be off by up to one quantum: 62.5 per mille at 16 quanta a bit.
    EXPECT_NEAR(double(t.samplePoint), 800.0, 1000.0 / t.quanta) << bitrate;
  }
}

TEST(SocketcanBitTiming, RatesTheRegistersCannotExpress) {
  uint8_t b0, b1;
  EXPECT_FALSE(TimingToBtr(0, 875, 1, &b0, &b1));
  EXPECT_FALSE(TimingToBtr(2000000, 875, 1, &b0, &b1)); // 4 quanta a bit
  EXPECT_FALSE(TimingToBtr(333333, 875, 1, &b0, &b1));  // no whole number of quanta
  EXPECT_FALSE(TimingToBtr(1000, 875, 1, &b0, &b1));    // prescaler above 64
  // An unset sample point is taken as 87.5 %.
  ASSERT_TRUE(TimingToBtr(500000, 0, 1, &b0, &b1));
  // 0x1c is the 875 split of the 500 kbit/s row in kDocumentedRates.
  EXPECT_EQ(b1, 0x1c);
}

// ---- frames ----

// The object the driver queues for a frame from the kernel, and the frame it
// sends for a transmit request: the conversions through the codec.
uint8_t CanFrameToObject(const can_frame *in, uint8_t channel, uint8_t oid, bool stamped,
                         uint32_t timeStamp, uint8_t *obj) {
  // The 0xEE fill shows up in the object for any field that KernelToFrame leaves unset.
  CanFrame f;
  std::memset(&f, 0xEE, sizeof f);
  KernelToFrame(in, &f);
  // Returns the length BuildFrameObject reports, which the tests compare with LEN_FRAME or
  // LEN_FRAME_TS.
  return BuildFrameObject(obj, oid, channel, &f, stamped, timeStamp);
}

void ObjectToCanFrame(const uint8_t *obj, can_frame *out) {
  // Back the other way: the codec decodes the object, then FrameToKernel fills the kernel frame.
  CanFrame f;
  DecodeFrame(obj, &f);
  FrameToKernel(&f, out);
}

// The kernel side of a frame, with flags in canId, and the object bytes expected for it.
struct FrameCase {
  const char *name;
  canid_t canId;
  uint8_t len;
  // The DLC above 8 carried with a length of 8; the Length12 and Length15 rows check that it
  // survives both ways.
  uint8_t len8Dlc;
  uint8_t info;     // byte 5 of the object
  uint8_t idBytes[4];
};

const FrameCase kFrames[] = {
    {"StandardZeroLength", 0x000, 0, 0, 0x00, {0x00, 0x00, 0x00, 0x00}},
    {"StandardOne", 0x001, 3, 0, 0x03, {0x00, 0x20, 0x00, 0x00}},
    {"StandardMax", 0x7FF, 8, 0, 0x08, {0xFF, 0xE0, 0x00, 0x00}},
    {"Extended", 0x155 | CAN_EFF_FLAG, 8, 0, 0x88, {0x00, 0x00, 0x0A, 0xA8}},
    {"ExtendedMax", 0x1FFFFFFF | CAN_EFF_FLAG, 5, 0, 0x85, {0xFF, 0xFF, 0xFF, 0xF8}},
    {"StandardRemote", 0x123 | CAN_RTR_FLAG, 2, 0, 0x42, {0x24, 0x60, 0x00, 0x00}},
    {"ExtendedRemote", 0x18FE0100 | CAN_EFF_FLAG | CAN_RTR_FLAG, 8, 0, 0xC8,
     {0xC7, 0xF0, 0x08, 0x00}},
    {"Length12", 0x010, 8, 12, 0x0C, {0x02, 0x00, 0x00, 0x00}},
    {"Length15", 0x010, 8, 15, 0x0F, {0x02, 0x00, 0x00, 0x00}},
};

TEST(SocketcanFrames, EveryLengthBothWays) {
  // All 8 data bytes are filled for every length, so the checks show that bytes past the length
  // are dropped.
  for (uint8_t len = 0; len <= 8; ++len) {
    can_frame in = {};
    in.can_id = 0x321;
    in.len = len;
    for (uint8_t i = 0; i < 8; ++i)
      in.data[i] = uint8_t(0xA0 + i);
    uint8_t obj[OBJECT_BUFFER_SIZE];
    // The 0xEE fill makes any stale byte visible; the object must hold zeros past the length.
    std::memset(obj, 0xEE, sizeof obj);
    // Unstamped, so the short LEN_FRAME object.
    ASSERT_EQ(CanFrameToObject(&in, 1, OID_CANL2_RX_FRAME, false, 0, obj), LEN_FRAME);
    EXPECT_EQ(obj[FRAME_INFO], len);
    for (uint8_t i = 0; i < 8; ++i)
      EXPECT_EQ(obj[FRAME_DATA + i], i < len ? in.data[i] : 0) << int(len) << " byte " << int(i);
    obj[OBJ_OID] = OID_CANL2_TRANSMIT;
    can_frame out;
    // out is filled with 0xEE, so padding read as 0 shows that FrameToKernel clears it.
    std::memset(&out, 0xEE, sizeof out);
    ObjectToCanFrame(obj, &out);
    EXPECT_EQ(out.can_id, in.can_id);
    EXPECT_EQ(out.len, len);
    EXPECT_EQ(std::memcmp(out.data, in.data, len), 0) << int(len);
    for (uint8_t i = len; i < 8; ++i)
      EXPECT_EQ(out.data[i], 0) << "padding " << int(i);
  }
}

TEST(SocketcanFrames, IdentifiersRemoteAndLongLengths) {
  for (const FrameCase &c : kFrames) {
    SCOPED_TRACE(c.name);
    can_frame in = {};
    in.can_id = c.canId;
    in.len = c.len;
    in.len8_dlc = c.len8Dlc;
    // Remote frames get no data; in stays zero, so the 8-byte compare at the end expects zeros.
    if (!(c.canId & CAN_RTR_FLAG))
      for (uint8_t i = 0; i < c.len; ++i)
        in.data[i] = uint8_t(i + 1);
    uint8_t obj[OBJECT_BUFFER_SIZE] = {};
    // Stamping turns TX_CONFIRM into TX_CONFIRM_TS and makes the object LEN_FRAME_TS long, with
    // the time stamp stored as given.
    ASSERT_EQ(CanFrameToObject(&in, 0, OID_CANL2_TX_CONFIRM, true, 0x01020304, obj), LEN_FRAME_TS);
    EXPECT_EQ(obj[OBJ_OID], OID_CANL2_TX_CONFIRM_TS);
    EXPECT_EQ(obj[FRAME_INFO], c.info);
    EXPECT_EQ(std::memcmp(obj + FRAME_ID, c.idBytes, 4), 0);
    EXPECT_EQ(GetU32(obj + FRAME_TIME_STAMP), 0x01020304u);
    if (c.canId & CAN_RTR_FLAG) {
      for (size_t i = 0; i < FRAME_DATA_WIDTH; ++i)
        EXPECT_EQ(obj[FRAME_DATA + i], 0) << "a remote frame carries no data";
    }

    can_frame out;
    std::memset(&out, 0xEE, sizeof out);
    ObjectToCanFrame(obj, &out);
    EXPECT_EQ(out.can_id, c.canId);
    EXPECT_EQ(out.len, c.len);
    EXPECT_EQ(out.len8_dlc, c.len8Dlc);
    EXPECT_EQ(std::memcmp(out.data, in.data, 8), 0);
  }
}

TEST(SocketcanFrames, TransmitTemplatesOfTheProgram) {
  // The program's two test frames, as its transmit requests carry them.
  const uint8_t id0[4] = {0, 0, 0, 0};
  const uint8_t id1[4] = {0x00, 0x20, 0x00, 0x00};
  const uint8_t data0[3] = {0x01, 0x11, 0x12};
  const uint8_t data1[4] = {0x81, 0x21, 0x22, 0x23};
  uint8_t obj[OBJECT_BUFFER_SIZE];
  can_frame f;
  BuildTransmitRequest(obj, 0, 0x02, id0, data0, 3);
  ObjectToCanFrame(obj, &f);
  EXPECT_EQ(f.can_id, 0u);
  EXPECT_EQ(f.len, 2);
  EXPECT_EQ(f.data[0], 0x01);
  EXPECT_EQ(f.data[1], 0x11);
  EXPECT_EQ(f.data[2], 0) << "the byte beyond the length is not sent";
  BuildTransmitRequest(obj, 1, 0x03, id1, data1, 4);
  ObjectToCanFrame(obj, &f);
  EXPECT_EQ(f.can_id, 1u);
  EXPECT_EQ(f.len, 3);
  EXPECT_EQ(f.data[2], 0x22);
  EXPECT_EQ(f.data[3], 0);
}

// ---- error frames ----

struct ErrorCase {
  // An error frame's class and data, the status and chip state before it, and the effect expected.
  const char *name;
  canid_t cls;
  uint8_t data[8];
  uint8_t before, stateBefore;
  ErrorFrameEffect expected;
};

// Short names keep each row of kErrors on one line.
constexpr uint8_t ACT = CHIP_STATE_ACTIVE, WARN = CHIP_STATE_WARNING, PASS = CHIP_STATE_PASSIVE,
                  OFF = CHIP_STATE_BUS_OFF;

// The kernel names the level a controller reaches (can_change_state): the
// side or sides at it, passive bits for error passive, warning bits for the
// warning level, on the way up and on the way down.
// clang-format off
const ErrorCase kErrors[] = {
    {"BusOff", CAN_ERR_BUSOFF, {}, 0x40, PASS, {true, 0xC0, 0x00, false, OFF}},
    {"BusOffFromActive", CAN_ERR_BUSOFF, {}, 0x00, ACT, {true, 0x80, 0x00, false, OFF}},
    {"RxWarning", CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_WARNING}, 0x00, ACT,
     {true, 0x40, 0x00, false, WARN}},
    {"TxPassive", CAN_ERR_CRTL, {0, CAN_ERR_CRTL_TX_PASSIVE}, 0x40, WARN,
     {true, 0x40, 0x00, false, PASS}},
    {"RxPassiveStraightFromActive", CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_PASSIVE}, 0x00, ACT,
     {true, 0x40, 0x00, false, PASS}},
    {"BothSidesPassive", CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE},
     0x40, WARN, {true, 0x40, 0x00, false, PASS}},
    {"DownFromPassiveToWarning", CAN_ERR_CRTL, {0, CAN_ERR_CRTL_TX_WARNING}, 0x40, PASS,
     {true, 0x40, 0x00, false, WARN}},
    {"BackToActive", CAN_ERR_CRTL, {0, CAN_ERR_CRTL_ACTIVE}, 0x40, PASS,
     {true, 0x00, 0x00, false, ACT}},
    {"Restarted", CAN_ERR_RESTARTED, {}, 0xC0, OFF, {true, 0x00, 0x00, false, ACT}},
    {"ControllerRxOverflow", CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_OVERFLOW}, 0x00, ACT,
     {false, 0x00, 0x00, true, ACT}},
    {"StuffErrorReceivingWhilePassive", CAN_ERR_PROT | CAN_ERR_BUSERROR,
     {0, 0, CAN_ERR_PROT_STUFF, CAN_ERR_PROT_LOC_DATA}, 0x40, PASS,
     {true, 0x40, 0xAA, false, PASS}},
    {"BitErrorSending", CAN_ERR_PROT | CAN_ERR_BUSERROR,
     {0, 0, CAN_ERR_PROT_BIT1 | CAN_ERR_PROT_TX, CAN_ERR_PROT_LOC_ID28_21}, 0x00, ACT,
     {true, 0x00, 0x02, false, ACT}},
    {"FormErrorAtCrcDelimiter", CAN_ERR_PROT,
     {0, 0, CAN_ERR_PROT_FORM, CAN_ERR_PROT_LOC_CRC_DEL}, 0x00, ACT,
     {true, 0x00, 0x78, false, ACT}},
    {"NoAcknowledge", CAN_ERR_ACK, {}, 0x00, ACT, {true, 0x00, 0xD9, false, ACT}},
    {"WarningAndBusErrorTogether", CAN_ERR_CRTL | CAN_ERR_PROT,
     {0, CAN_ERR_CRTL_TX_WARNING, CAN_ERR_PROT_OVERLOAD | CAN_ERR_PROT_TX, CAN_ERR_PROT_LOC_EOF},
     0x00, ACT, {true, 0x40, 0xDA, false, WARN}},
    {"LostArbitrationOnly", CAN_ERR_LOSTARB, {5}, 0x40, PASS, {false, 0x40, 0x00, false, PASS}},
    {"CountersOnly", CAN_ERR_CNT, {0, 0, 0, 0, 0, 0, 96, 12}, 0x00, ACT,
     {false, 0x00, 0x00, false, ACT}},
};
// clang-format on

TEST(SocketcanErrorFrames, ControllerStatus) {
  // Each row becomes an error frame as the kernel delivers it: CAN_ERR_FLAG and the class in
  // can_id, CAN_ERR_DLC as length, the row's eight bytes as data.
  for (const ErrorCase &c : kErrors) {
    SCOPED_TRACE(c.name);
    can_frame f = {};
    f.can_id = CAN_ERR_FLAG | c.cls;
    f.len = CAN_ERR_DLC;
    std::memcpy(f.data, c.data, 8);
    // The earlier status and state are passed in because the result depends on them: BusOff and
    // BusOffFromActive expect different statuses.
    ErrorFrameEffect e = ErrorFrameToStatus(&f, c.before, c.stateBefore);
    EXPECT_EQ(e.statusEvent, c.expected.statusEvent);
    EXPECT_EQ(e.status, c.expected.status);
    EXPECT_EQ(e.chipError, c.expected.chipError);
    EXPECT_EQ(e.rxOverflow, c.expected.rxOverflow);
    // Cast to int so that gtest prints a failed state as a number, not as a character.
    EXPECT_EQ(int(e.state), int(c.expected.state));
  }
}

} // namespace
