// Object texts: every format, the dispatch, and reading only inside the
// object's buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "display/display.h"
#include "guarded.h"
#include "platform/output.h"

namespace {

// An object under construction in a zeroed 256-byte buffer.
struct Obj {
  // The buffer is value-initialised, so every byte no builder sets stays zero and acts as a text
  // terminator.
  std::array<uint8_t, OBJECT_BUFFER_SIZE> b{};

  // The head is copied from byte 0; the Dispatch test shows byte 0 as LEN, byte 1 as GID and byte
  // 2 as OID.
  Obj(std::initializer_list<uint8_t> head) { std::copy(head.begin(), head.end(), b.begin()); }
  // Each builder returns *this, so calls chain, as in Obj(...).U32(4, x).At(8, {2}).
  Obj &At(size_t pos, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + pos);
    return *this;
  }
  // The zero after the text comes from the zeroed buffer, unless a later builder call overwrites
  // it.
  Obj &Text(size_t pos, const std::string &text) { // without terminator
    std::copy(text.begin(), text.end(), b.begin() + pos);
    return *this;
  }
  Obj &U32(size_t pos, uint32_t v) {
    // The value is stored little-endian: 0x0000D000 at position 4 puts 00 D0 00 00 into bytes 4 to
    // 7.
    return At(pos, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  Obj &U16(size_t pos, uint16_t v) { return At(pos, {uint8_t(v), uint8_t(v >> 8)}); }
  // The range is half-open: Fill(9, 18, 'A') sets bytes 9 to 17, nine bytes.
  Obj &Fill(size_t from, size_t to, uint8_t value) {
    std::fill(b.begin() + from, b.begin() + to, value);
    return *this;
  }
};

// Formats a copy of the object that ends at an inaccessible page, into a text
// buffer of exactly OBJECT_TEXT_SIZE bytes that does too: any read past the
// object or write past the text buffer faults.
std::string Format(const Obj &obj) {
  // Both blocks are static, so they are allocated once and reused for every call, including the
  // 65,536 calls in Dispatch.EveryPair.
  static uint8_t *const object = GuardedBlock(OBJECT_BUFFER_SIZE);
  static char *const text = reinterpret_cast<char *>(GuardedBlock(OBJECT_TEXT_SIZE));
  memcpy(object, obj.b.data(), OBJECT_BUFFER_SIZE);
  // Pre-filling the text with 0x5A makes a missing terminator visible: text[length] would then
  // read 0x5A, not '\0'.
  memset(text, 0x5A, OBJECT_TEXT_SIZE);
  size_t length = FormatObject(object, text);
  // The length leaves out the terminator, so it must stay below OBJECT_TEXT_SIZE for the '\0' to
  // fit.
  EXPECT_LT(length, OBJECT_TEXT_SIZE);
  EXPECT_EQ(text[length], '\0') << "text not terminated";
  return std::string(text, length);
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

// name labels the test and its failure output, obj is the input, and text is the exact expected
// output.
struct FormatCase {
  const char *name;
  Obj obj;
  std::string text;
};

// gtest prints a failing parameter through this overload, so only the name is shown instead of the
// 256-byte buffer.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// The raw dump prints LEN bytes counting from byte 0, so LEN 4 gives 04 03 09 01 and LEN 0 gives
// just "QzObj:". Padded numbers keep a fixed width: Blanks(6) plus "8000" is ten characters, the
// width of 4294967295, and Blanks(2) plus "100" is five, the width of 65535. The TxFifoSize cases
// with channels 2 and 255 show that the same GID/OID pair can still be dumped raw.
std::vector<FormatCase> FormatCases() {
  return {
      // Raw dump.
      {"RawFourBytes", Obj({0x04, 0x03, 0x09, 0x01}), "QzObj: 04 03 09 01\n"},
      {"RawLenZero", Obj({0x00, 0x01, 0x05, 0x77}), "QzObj:\n"},
      {"RawLenOne", Obj({0x01, 0x01, 0x05}), "QzObj: 01\n"},
      {"RawLenTwoKnownGroup", Obj({0x02, 0x00, 0x00}), "QzObj: 02 00\n"},
      {"RawUpperCaseNever", Obj({0x05, 0x01, 0xAB, 0xCD, 0xEF}), "QzObj: 05 01 ab cd ef\n"},

      // Open answer.
      {"OpenAnswerEmpty", Obj({0x04, 0x00, 0x03, 0x00}), ""},
      {"OpenAnswerEmptyWithBytesAfter", Obj({0x06, 0x00, 0x03, 0x00, 'x', 0}), ""},
      {"OpenAnswerText", Obj({0x0D, 0x00, 0x03}).Text(3, "no board"),
       "Open ErrorString: no board\n"},

      // InterfaceInfo.
      {"InterfaceInfo",
       Obj({0x30, 0x00, 0x07, 0x05})
           .U32(4, 0x0000D000)
           .At(8, {2})
           .Text(9, "QZ100")
           .Text(18, "QZ-PCI")
           .Text(27, "Quazel PCI two channel"),
       "InterfaceInfo\n  InterfaceType: 5\n  Address: 0x0000d000\n  PortNumber: 2\n"
       "  BoardCode: >QZ100<\n  ShortBoardName: >QZ-PCI<\n"
       "  LongBoardName: >Quazel PCI two channel<\n"},
      {"InterfaceInfoEmptyTextsLargeNumbers",
       Obj({0x1C, 0x00, 0x07, 0xFF}).U32(4, 0xFEDCBA98).At(8, {200}),
       "InterfaceInfo\n  InterfaceType: 255\n  Address: 0xfedcba98\n  PortNumber: 200\n"
       "  BoardCode: ><\n  ShortBoardName: ><\n  LongBoardName: ><\n"},

      // DeviceInfo.
      {"DeviceInfo",
       Obj({0x30, 0x02, 0x03})
           .Text(3, "CL21")
           .Text(12, "CanL2")
           .Text(21, "1.07")
           .Text(27, "CAN layer 2 firmware"),
       "DeviceInfo\n  FirmwareCode: CL21\n  ShortFirmwareName: CanL2\n  VersionCode: 1.07\n"
       "  LongFirmwareName: CAN layer 2 firmware\n"},
      {"DeviceInfoEmpty", Obj({0x1C, 0x02, 0x03}),
       "DeviceInfo\n  FirmwareCode: \n  ShortFirmwareName: \n  VersionCode: \n"
       "  LongFirmwareName: \n"},

      // GeneralError.
      {"GeneralErrorEmpty", Obj({0x04, 0x02, 0xFF}), "GeneralError: \n"},
      {"GeneralErrorText", Obj({0x0D, 0x02, 0xFF}).Text(3, "overrun!!"),
       "GeneralError: overrun!!\n"},

      // ChannelInfo.
      {"ChannelInfo", Obj({0x0A, 0x03, 0x03, 0, 1, 0xFA}).U32(6, 8000),
       "ChannelInfo: Channel:0 ChipType:1 DefConfReg:0xfa DefChipClock:" + Blanks(6) +
           "8000 kHz\n"},
      {"ChannelInfoWideNumbers", Obj({0x0A, 0x03, 0x03, 10, 200, 0x05}).U32(6, 0xFFFFFFFF),
       "ChannelInfo: Channel:10 ChipType:200 DefConfReg:0x05 DefChipClock:4294967295 kHz\n"},

      // Set-up answer.
      {"SetupAnswer", Obj({0x06, 0x03, 0x05, 1}).U16(4, 100),
       "CanL2Setup: Channel:1 AssTimeStampRes:" + Blanks(2) + "100 us\n"},
      {"SetupAnswerWide", Obj({0x06, 0x03, 0x05, 255}).U16(4, 65535),
       "CanL2Setup: Channel:255 AssTimeStampRes:65535 us\n"},

      // Mask-and-code answer.
      {"MaskAndCodeOk", Obj({0x05, 0x03, 0x07, 1, 0}), "CanL2SetMaskAndCode: Channel:1 ok\n"},
      {"MaskAndCodeNoExtended", Obj({0x05, 0x03, 0x07, 0, 1}),
       "CanL2SetMaskAndCode: Channel:0 Error: extended frames are not possible\n"},
      {"MaskAndCodeStandardOrExtended", Obj({0x05, 0x03, 0x07, 0, 2}),
       "CanL2SetMaskAndCode: Channel:0 Error: only standard or extended frames are possible\n"},
      {"MaskAndCodeUnknown7", Obj({0x05, 0x03, 0x07, 0, 7}),
       "CanL2SetMaskAndCode: Channel:0 unknown ErrorCode: 0x07\n"},
      {"MaskAndCodeUnknownFF", Obj({0x05, 0x03, 0x07, 1, 0xFF}),
       "CanL2SetMaskAndCode: Channel:1 unknown ErrorCode: 0xff\n"},

      // Controller status.
      {"ChipStatusBusOffWarn", Obj({0x06, 0x03, 0x0D, 1, 0xC0, 0}),
       "CanL2ChipStatusChanged: Channel:1BusOff WarnState ChipError:0x00\n"},
      {"ChipStatusTimed", Obj({0x0A, 0x03, 0x0F, 0, 0, 0}).U32(6, 5000),
       "CanL2ChipStatusChanged: Channel:0------ --------- ChipError:0x00 Time:" + Blanks(6) +
           "5000\n"},
      {"ChipStatusUntimedIgnoresBytes6To9", Obj({0x0A, 0x03, 0x0D, 0, 0x80, 0x1F}).U32(6, 5000),
       "CanL2ChipStatusChanged: Channel:0BusOff --------- ChipError:0x1f\n"},
      {"ChipStatusTimedZero", Obj({0x0A, 0x03, 0x0F, 1, 0x40, 0xAB}),
       "CanL2ChipStatusChanged: Channel:1------ WarnState ChipError:0xab Time:" + Blanks(9) +
           "0\n"},
      {"ChipStatusOtherBitsIgnored", Obj({0x06, 0x03, 0x0D, 12, 0x3F, 0x00}),
       "CanL2ChipStatusChanged: Channel:12------ --------- ChipError:0x00\n"},

      // Receiver overflow.
      {"ReceiverOverflow", Obj({0x04, 0x03, 0x13, 1}), "CanL2ChipReceiverOverFlow: Channel:1\n"},

      // CAN frames.
      {"RxStandard", Obj({0x12, 0x03, 0x19, 1, 0, 0x03, 0x00, 0x20, 0x00, 0x00, 0x80, 0x21, 0x22}),
       "RX1 ID:S-Id" + Blanks(9) + "1=0x00000001 Len:3 80 21 22\n"},
      {"RxExtendedTimed",
       Obj({0x16, 0x03, 0x1B, 0, 0, 0x88, 0x00, 0x00, 0x0A, 0xA8, 0x02, 0x10, 0x03})
           .U32(18, 100),
       "RX0 ID:X-Id" + Blanks(7) + "341=0x00000155 Len:8 02 10 03 00 00 00 00 00 Time:" +
           Blanks(7) + "100\n"},
      {"TxConfirmation",
       Obj({0x12, 0x03, 0x15, 0, 0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x12}),
       "TX0 ID:S-Id" + Blanks(9) + "0=0x00000000 Len:2 01 11\n"},
      {"RxRemote", Obj({0x12, 0x03, 0x19, 0, 0, 0x42, 0x24, 0x60, 0x00, 0x00}),
       "RX0 ID:S-Id" + Blanks(7) + "291=0x00000123 Len:2 RTR\n"},
      {"TxConfirmationTimedRemoteLen8",
       Obj({0x16, 0x03, 0x17, 1, 0, 0xC8, 0xFF, 0xFF, 0xFF, 0xFF})
           .Fill(10, 18, 0x55)
           .U32(18, 0xFFFFFFFF),
       "TX1 ID:X-Id 536870911=0x1fffffff Len:8 RTR Time:4294967295\n"},
      {"RxLen12PrintsPastDataField",
       Obj({0x12, 0x03, 0x19, 0, 0, 0x0C, 0xFF, 0xE0, 0x00, 0x00,
            1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
       "RX0 ID:S-Id" + Blanks(6) + "2047=0x000007ff Len:12 01 02 03 04 05 06 07 08 09 0a 0b 0c\n"},
      {"RxTimedLen15PrintsTimeStampBytes",
       Obj({0x16, 0x03, 0x1B, 0, 0, 0x8F, 0, 0, 0, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})
           .U32(18, 0x44332211)
           .At(22, {0xA0, 0xA1, 0xA2, 0xA3}),
       "RX0 ID:X-Id" + Blanks(9) +
           "1=0x00000001 Len:15 01 02 03 04 05 06 07 08 11 22 33 44 a0 a1 a2 Time:1144201745\n"},
      {"RxTimedLen2SkipsBytes12To17",
       Obj({0x16, 0x03, 0x1B, 1, 0x77, 0x02, 0, 0x20, 0, 0, 0xAA, 0xBB})
           .Fill(12, 18, 0xEE)
           .U32(18, 7),
       "RX1 ID:S-Id" + Blanks(9) + "1=0x00000001 Len:2 aa bb Time:" + Blanks(9) + "7\n"},
      {"RxChannel10Len0InfoBits4To5Ignored",
       Obj({0x12, 0x03, 0x19, 10, 0, 0x30, 0x00, 0x3F, 0xFF, 0xFF}),
       "RX10 ID:S-Id" + Blanks(9) + "1=0x00000001 Len:0\n"},

      // Transmit-FIFO-size answer.
      {"TxFifoSizeChannel0", Obj({0x06, 0x03, 0x1D, 0}).U16(4, 9),
       "CanL2GetTxFifoSize: Channel:0 - got TxFifoSize:9\n"},
      {"TxFifoSizeChannel1Wide", Obj({0x06, 0x03, 0x1D, 1}).U16(4, 65535),
       "CanL2GetTxFifoSize: Channel:1 - got TxFifoSize:65535\n"},
      {"TxFifoSizeChannel2Raw", Obj({0x06, 0x03, 0x1D, 0x02, 0x08, 0x00}),
       "QzObj: 06 03 1d 02 08 00\n"},
      {"TxFifoSizeChannel255Raw", Obj({0x04, 0x03, 0x1D, 0xFF, 0x08, 0x00}),
       "QzObj: 04 03 1d ff\n"},
  };
}

class FormatTest : public testing::TestWithParam<FormatCase> {};

// Each case is compared as a whole, so any extra or missing byte in the text fails.
TEST_P(FormatTest, Text) { EXPECT_EQ(Format(GetParam().obj), GetParam().text); }

// The generator uses each case's name as its test name, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Objects, FormatTest, testing::ValuesIn(FormatCases()),
                         [](const testing::TestParamInfo<FormatCase> &info) {
                           return std::string(info.param.name);
                         });

// The pairs that have a format of their own; every other pair is dumped raw.
bool HasOwnFormat(unsigned gid, unsigned oid) {
  switch (gid) {
  case 0:
    return oid == 3 || oid == 7;
  case 2:
    return oid == 3 || oid == 255;
  case 3:
    switch (oid) {
    case 3: case 5: case 7: case 13: case 15: case 19: case 21: case 23: case 25: case 27: case 29:
      return true;
    }
    return false;
  }
  return false;
}

// Every GID/OID pair, with a payload whose channel byte is 1 and whose texts
// are not empty: the raw ones print exactly their LEN bytes, the others a
// text of their own that ends the line.
TEST(Dispatch, EveryPair) {
  // The loops cover all 65,536 GID/OID pairs with one shared object layout.
  for (unsigned gid = 0; gid < 256; ++gid)
    for (unsigned oid = 0; oid < 256; ++oid) {
      // LEN 7 makes the raw dump cover exactly the seven bytes set. Channel byte 1 avoids the
      // channels 2 and 255 for which the TxFifoSize pair dumps raw. The non-zero bytes 41 42 43
      // keep the open answer's text from being empty, since an empty one prints nothing.
      Obj obj({0x07, uint8_t(gid), uint8_t(oid), 0x01, 0x41, 0x42, 0x43});
      std::string text = Format(obj);
      char raw[64];
      // %02x prints lower-case hex, matching the RawUpperCaseNever case.
      snprintf(raw, sizeof raw, "QzObj: 07 %02x %02x 01 41 42 43\n", gid, oid);
      if (HasOwnFormat(gid, oid)) {
        EXPECT_NE(text, raw) << gid << '/' << oid;
        ASSERT_FALSE(text.empty()) << gid << '/' << oid;
        EXPECT_EQ(text.back(), '\n') << gid << '/' << oid;
      } else {
        // ASSERT stops at the first pair that is not dumped raw, instead of reporting thousands of
        // failures.
        ASSERT_EQ(text, raw) << gid << '/' << oid;
      }
    }
}

// Objects of every kind with every LEN from 0 to 255 and all other bytes
// 0xFF: nothing is read outside the buffer (the guard page catches it), and
// each text is a whole line or, for no kind but an empty open answer, empty.
TEST(Bounds, AnyLenAnyBytes) {
  // GIDs 0 to 4 cover the groups with their own formats (0, 2, 3) and two that only dump raw. LEN
  // 18 and 22 equal the LEN of the untimed and timed frame cases (0x12, 0x16), and 255 is the
  // largest.
  for (unsigned gid = 0; gid < 5; ++gid)
    for (unsigned oid = 0; oid < 256; ++oid)
      for (unsigned len : {0u, 1u, 2u, 3u, 4u, 18u, 22u, 255u}) {
        Obj obj({uint8_t(len), uint8_t(gid), uint8_t(oid)});
        // With every other byte 0xFF, no text field has a zero terminator and every count byte is
        // at its largest.
        obj.Fill(3, OBJECT_BUFFER_SIZE, 0xFF);
        std::string text = Format(obj);
        // The bytes are 0xFF, so even the open answer has text. That makes an empty result a
        // failure for every kind here.
        ASSERT_FALSE(text.empty()) << gid << '/' << oid;
        ASSERT_EQ(text.back(), '\n') << gid << '/' << oid;
      }
}

TEST(Bounds, RawDumpOfLen255) {
  Obj obj({0xFF, 0x01, 0x00});
  obj.Fill(3, OBJECT_BUFFER_SIZE, 0xEE);
  std::string expected = "QzObj: ff 01 00";
  // LEN 255 dumps bytes 0 to 254: the three head bytes and 252 bytes of ee. Byte 255 is never
  // printed.
  for (int i = 3; i < 255; ++i)
    expected += " ee";
  EXPECT_EQ(Format(obj), expected + "\n");
}

// A fixed-width text without terminator ends at its field's end; the last,
// variable-length text at the end of the 256-byte buffer.
TEST(Bounds, InterfaceInfoTextsWithoutTerminator) {
  Obj obj({0xFF, 0x00, 0x07, 1});
  // The fields run 9–17, 18–26 and 27–255, so the long name takes its last 229 bytes right up to
  // the guard page. The zero bytes 4 to 8 print Address 0 and PortNumber 0.
  obj.Fill(9, 18, 'A').Fill(18, 27, 'B').Fill(27, OBJECT_BUFFER_SIZE, 'C');
  EXPECT_EQ(Format(obj), "InterfaceInfo\n  InterfaceType: 1\n  Address: 0x00000000\n"
                         "  PortNumber: 0\n  BoardCode: >AAAAAAAAA<\n"
                         "  ShortBoardName: >BBBBBBBBB<\n  LongBoardName: >" +
                             std::string(229, 'C') + "<\n");
}

TEST(Bounds, DeviceInfoTextsWithoutTerminator) {
  Obj obj({0xFF, 0x02, 0x03});
  // The fields are 9, 9 and 6 bytes long, and the long name again ends at byte 255 after 229
  // bytes.
  obj.Fill(3, 12, 'F').Fill(12, 21, 'S').Fill(21, 27, 'V').Fill(27, OBJECT_BUFFER_SIZE, 'L');
  EXPECT_EQ(Format(obj), "DeviceInfo\n  FirmwareCode: FFFFFFFFF\n  ShortFirmwareName: SSSSSSSSS\n"
                         "  VersionCode: VVVVVV\n  LongFirmwareName: " +
                             std::string(229, 'L') + "\n");
}

TEST(Bounds, SingleTextsWithoutTerminator) {
  Obj open({0xFF, 0x00, 0x03});
  open.Fill(3, OBJECT_BUFFER_SIZE, 'o');
  // The text starts at byte 3 and runs to the buffer's end: 256 - 3 = 253 bytes.
  EXPECT_EQ(Format(open), "Open ErrorString: " + std::string(253, 'o') + "\n");
  Obj error({0xFF, 0x02, 0xFF});
  error.Fill(3, OBJECT_BUFFER_SIZE, 'e');
  EXPECT_EQ(Format(error), "GeneralError: " + std::string(253, 'e') + "\n");
}

// Runs fn with standard output sent to a temporary file; returns what reached it.
template <typename Fn> std::string CaptureStdout(Fn fn) {
  // Flushing before the switch keeps earlier output out of the capture. Flushing after fn makes
  // sure its text reaches the file before stdout is restored.
  OutFlush();
  FILE *temp = tmpfile();
  EXPECT_NE(temp, nullptr);
  int file = fileno(temp);
  // dup keeps the real stdout so it can be restored below. dup2 then makes descriptor 1 itself
  // refer to the temporary file, which also catches writes made straight to the descriptor.
  int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  fn();
  OutFlush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  char chunk[512];
  // dup2 shares one file offset, which sits at the end after the writes, so the file must be
  // rewound before it is read.
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  // A file from tmpfile is removed when it is closed.
  fclose(temp);
  return text;
}

TEST(DisplayObject, PrintsTheFormattedText) {
  Obj frame({0x12, 0x03, 0x19, 1, 0, 0x03, 0x00, 0x20, 0x00, 0x00, 0x80, 0x21, 0x22});
  Obj status({0x06, 0x03, 0x0D, 1, 0xC0, 0});
  // Two objects in a row show that each prints exactly its formatted text, with nothing added
  // between them.
  std::string out = CaptureStdout([&] {
    DisplayObject(frame.b.data());
    DisplayObject(status.b.data());
  });
  EXPECT_EQ(out, "RX1 ID:S-Id" + Blanks(9) + "1=0x00000001 Len:3 80 21 22\n"
                 "CanL2ChipStatusChanged: Channel:1BusOff WarnState ChipError:0x00\n");
}

TEST(DisplayObject, EmptyOpenAnswerPrintsNothing) {
  Obj empty({0x04, 0x00, 0x03, 0x00});
  // An empty open answer produces no bytes at all, not even a newline.
  EXPECT_EQ(CaptureStdout([&] { DisplayObject(empty.b.data()); }), "");
}

} // namespace
