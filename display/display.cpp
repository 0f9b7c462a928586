/*
 * Turns one driver object buffer into a line or block of text. FormatObject dispatches on the
 * group id at OBJ_GID, then each group's formatter on the object id at OBJ_OID; any unknown group
 * or object becomes a hex dump of its bytes. Every formatter appends at out and returns the new
 * end, so the Put calls chain, and FormatObject adds a zero it does not count. DisplayObject
 * formats into a stack buffer of OBJECT_TEXT_SIZE and sends frame lines through OutWriteFrameLine
 * and everything else through OutWrite.
 */
#include "display/display.h"

#include "display/text.h"
#include "platform/output.h"

// Texts from the driver are expected to end with a zero byte. A text in a
// field of fixed width that has none ends at the end of its field; a text
// that is the last field of an object (and so has no fixed width) ends at the
// end of the ObjectBuffer. Neither is ever read past those bounds.

namespace {

// A fixed-width text field at `at` of `width` bytes.
char *PutObjectText(char *out, const uint8_t *obj, size_t at, size_t width) {
  // The field's width is the limit, so a text that fills its field with no zero stops at the
  // field's end.
  return PutField(out, obj + at, width);
}

// The last, variable-length text of an object, starting at `at`.
char *PutTrailingText(char *out, const uint8_t *obj, size_t at) {
  // The limit is whatever part of the ObjectBuffer lies past at.
  return PutField(out, obj + at, OBJECT_BUFFER_SIZE - at);
}

char *FormatRawDump(const uint8_t *obj, char *out) {
  // Dumps obj[OBJ_LEN] bytes from the start of the buffer, header included; since the length is
  // one byte, at most 255 bytes are dumped, the case the static assert below checks.
  out = PutLiteral(out, "QzObj:");
  for (size_t i = 0, len = obj[OBJ_LEN]; i < len; ++i)
    out = PutSpacedHexByte(out, obj[i]);
  return PutChar(out, '\n');
}

char *FormatOpenAnswer(const uint8_t *obj, char *out) {
  // An empty text writes nothing at all, so FormatObject returns 0 and DisplayObject prints
  // nothing for an answer without an error string.
  if (obj[TEXT_OBJECT_TEXT] == 0)
    return out;
  out = PutLiteral(out, "Open ErrorString: ");
  out = PutTrailingText(out, obj, TEXT_OBJECT_TEXT);
  return PutChar(out, '\n');
}

char *FormatInterfaceInfo(const uint8_t *obj, char *out) {
  out = PutLiteral(out, "InterfaceInfo\n  InterfaceType: ");
  out = PutDecimal(out, obj[II_TYPE], 0);
  out = PutLiteral(out, "\n  Address: 0x");
  // The 32-bit address is written as eight hex digits after "0x".
  out = PutHex(out, GetU32(obj + II_ADDRESS), 8);
  out = PutLiteral(out, "\n  PortNumber: ");
  out = PutDecimal(out, obj[II_PORT], 0);
  out = PutLiteral(out, "\n  BoardCode: >");
  // Each fixed text's width is the distance to the next field's offset; the '>' and '<' around the
  // texts show exactly where they start and end.
  out = PutObjectText(out, obj, II_BOARD_CODE, II_SHORT_NAME - II_BOARD_CODE);
  out = PutLiteral(out, "<\n  ShortBoardName: >");
  out = PutObjectText(out, obj, II_SHORT_NAME, II_LONG_NAME - II_SHORT_NAME);
  out = PutLiteral(out, "<\n  LongBoardName: >");
  out = PutTrailingText(out, obj, II_LONG_NAME);
  return PutLiteral(out, "<\n");
}

char *FormatDeviceInfo(const uint8_t *obj, char *out) {
  out = PutLiteral(out, "DeviceInfo\n  FirmwareCode: ");
  // Widths come from the distances between offsets, as in the interface info; only the long name
  // runs to the end of the buffer.
  out = PutObjectText(out, obj, DI_FIRMWARE_CODE, DI_SHORT_NAME - DI_FIRMWARE_CODE);
  out = PutLiteral(out, "\n  ShortFirmwareName: ");
  out = PutObjectText(out, obj, DI_SHORT_NAME, DI_VERSION - DI_SHORT_NAME);
  out = PutLiteral(out, "\n  VersionCode: ");
  out = PutObjectText(out, obj, DI_VERSION, DI_LONG_NAME - DI_VERSION);
  out = PutLiteral(out, "\n  LongFirmwareName: ");
  out = PutTrailingText(out, obj, DI_LONG_NAME);
  return PutChar(out, '\n');
}

char *FormatGeneralError(const uint8_t *obj, char *out) {
  out = PutLiteral(out, "GeneralError: ");
  out = PutTrailingText(out, obj, TEXT_OBJECT_TEXT);
  return PutChar(out, '\n');
}

char *FormatChannelInfo(const uint8_t *obj, char *out) {
  out = PutLiteral(out, "ChannelInfo: Channel:");
  out = PutDecimal(out, obj[CH_CHANNEL], 1);
  out = PutLiteral(out, " ChipType:");
  out = PutDecimal(out, obj[CI_CHIP_TYPE], 1);
  out = PutLiteral(out, " DefConfReg:0x");
  out = PutHex(out, obj[CI_DEF_CONF_REG], 2);
  out = PutLiteral(out, " DefChipClock:");
  out = PutDecimal(out, GetU32(obj + CI_DEF_CHIP_CLOCK), 10);
  return PutLiteral(out, " kHz\n");
}

char *FormatSetupAnswer(const uint8_t *obj, char *out) {
  out = PutLiteral(out, "CanL2Setup: Channel:");
  out = PutDecimal(out, obj[CH_CHANNEL], 1);
  out = PutLiteral(out, " AssTimeStampRes:");
  out = PutDecimal(out, GetU16(obj + SA_TIME_STAMP_RES), 5);
  return PutLiteral(out, " us\n");
}

char *FormatMaskAndCodeAnswer(const uint8_t *obj, char *out) {
  out = PutLiteral(out, "CanL2SetMaskAndCode: Channel:");
  out = PutDecimal(out, obj[CH_CHANNEL], 1);
  out = PutChar(out, ' ');
  // Codes 0 to 2 are put in words; any other code is printed in hex so that it still shows.
  switch (obj[MC_ERROR_CODE]) {
  case 0:
    return PutLiteral(out, "ok\n");
  case 1:
    return PutLiteral(out, "Error: extended frames are not possible\n");
  case 2:
    return PutLiteral(out, "Error: only standard or extended frames are possible\n");
  default:
    out = PutLiteral(out, "unknown ErrorCode: 0x");
    out = PutHex(out, obj[MC_ERROR_CODE], 2);
    return PutChar(out, '\n');
  }
}

char *FormatChipStatus(const uint8_t *obj, char *out, bool withTime) {
  uint8_t status = obj[CS_STATUS];
  out = PutLiteral(out, "CanL2ChipStatusChanged: Channel:");
  out = PutDecimal(out, obj[CH_CHANNEL], 1);
  // Each flag prints either its name or dashes of the same length ("BusOff" and "------" are both
  // six, " WarnState" and " ---------" both ten), so lines stay aligned whichever flags are set.
  out = (status & CHIP_STATUS_BUS_OFF) ? PutLiteral(out, "BusOff") : PutLiteral(out, "------");
  out = (status & CHIP_STATUS_WARNING) ? PutLiteral(out, " WarnState") : PutLiteral(out, " ---------");
  out = PutLiteral(out, " ChipError:0x");
  out = PutHex(out, obj[CS_CHIP_ERROR], 2);
  // withTime is true only for the time-stamped status object, whose 32-bit time sits at
  // CS_TIME_STAMP.
  if (withTime) {
    out = PutLiteral(out, " Time:");
    out = PutDecimal(out, GetU32(obj + CS_TIME_STAMP), 10);
  }
  return PutChar(out, '\n');
}

char *FormatReceiverOverflow(const uint8_t *obj, char *out) {
  out = PutLiteral(out, "CanL2ChipReceiverOverFlow: Channel:");
  out = PutDecimal(out, obj[CH_CHANNEL], 1);
  return PutChar(out, '\n');
}

// Transmit confirmations and received frames. A data length above 8 prints
// the bytes after the data field too; 15 reaches byte 24, inside the buffer.
char *FormatCanFrame(const uint8_t *obj, char *out, bool received, bool withTime) {
  // The info byte carries the extended flag, the remote flag and the data length; DecodeCanId is
  // given the extended flag to read the id at FRAME_ID.
  uint8_t info = obj[FRAME_INFO];
  bool extended = (info & FRAME_INFO_EXTENDED) != 0;
  uint32_t id = DecodeCanId(extended, obj + FRAME_ID);
  unsigned length = info & FRAME_INFO_LENGTH;
  out = received ? PutLiteral(out, "RX") : PutLiteral(out, "TX");
  out = PutDecimal(out, obj[FRAME_CHANNEL], 1);
  out = PutLiteral(out, " ID:");
  out = PutChar(out, extended ? 'X' : 'S');
  out = PutLiteral(out, "-Id");
  // The id is printed twice, in decimal and as eight hex digits.
  out = PutDecimal(out, id, 10);
  out = PutLiteral(out, "=0x");
  out = PutHex(out, id, 8);
  out = PutLiteral(out, " Len:");
  out = PutDecimal(out, length, 1);
  // A remote frame shows "RTR" in place of data bytes.
  if (info & FRAME_INFO_REMOTE) {
    out = PutLiteral(out, " RTR");
  } else {
    for (unsigned i = 0; i < length; ++i)
      out = PutSpacedHexByte(out, obj[FRAME_DATA + i]);
  }
  if (withTime) {
    out = PutLiteral(out, " Time:");
    out = PutDecimal(out, GetU32(obj + FRAME_TIME_STAMP), 10);
  }
  return PutChar(out, '\n');
}

// Only channels 0 and 1 have a transmit FIFO; any other answer is shown raw.
char *FormatTxFifoSizeAnswer(const uint8_t *obj, char *out) {
  if (obj[CH_CHANNEL] >= CHANNEL_COUNT)
    return FormatRawDump(obj, out);
  out = PutLiteral(out, "CanL2GetTxFifoSize: Channel:");
  out = PutDecimal(out, obj[CH_CHANNEL], 1);
  out = PutLiteral(out, " - got TxFifoSize:");
  out = PutDecimal(out, GetU16(obj + FS_SIZE), 1);
  return PutChar(out, '\n');
}

char *FormatDriverObject(const uint8_t *obj, char *out) {
  // Within the driver group only the open answer and the interface info are decoded; every other
  // id is dumped.
  switch (obj[OBJ_OID]) {
  case OID_DRIVER_OPEN_ANSWER:
    return FormatOpenAnswer(obj, out);
  case OID_DRIVER_INTERFACE_INFO:
    return FormatInterfaceInfo(obj, out);
  default:
    return FormatRawDump(obj, out);
  }
}

char *FormatGlobObject(const uint8_t *obj, char *out) {
  switch (obj[OBJ_OID]) {
  case OID_GLOB_DEVICE_INFO:
    return FormatDeviceInfo(obj, out);
  case OID_GLOB_GENERAL_ERROR:
    return FormatGeneralError(obj, out);
  default:
    return FormatRawDump(obj, out);
  }
}

char *FormatCanL2Object(const uint8_t *obj, char *out) {
  // The plain and time-stamped variants share one formatter each, told apart by the withTime and
  // received arguments.
  switch (obj[OBJ_OID]) {
  case OID_CANL2_CHANNEL_INFO:
    return FormatChannelInfo(obj, out);
  case OID_CANL2_SETUP_ANSWER:
    return FormatSetupAnswer(obj, out);
  case OID_CANL2_MASK_AND_CODE_ANSWER:
    return FormatMaskAndCodeAnswer(obj, out);
  case OID_CANL2_CHIP_STATUS:
    return FormatChipStatus(obj, out, false);
  case OID_CANL2_CHIP_STATUS_TS:
    return FormatChipStatus(obj, out, true);
  case OID_CANL2_RECEIVER_OVERFLOW:
    return FormatReceiverOverflow(obj, out);
  case OID_CANL2_TX_CONFIRM:
    return FormatCanFrame(obj, out, false, false);
  case OID_CANL2_TX_CONFIRM_TS:
    return FormatCanFrame(obj, out, false, true);
  case OID_CANL2_RX_FRAME:
    return FormatCanFrame(obj, out, true, false);
  case OID_CANL2_RX_FRAME_TS:
    return FormatCanFrame(obj, out, true, true);
  case OID_CANL2_TX_FIFO_SIZE_ANSWER:
    return FormatTxFifoSizeAnswer(obj, out);
  default:
    return FormatRawDump(obj, out);
  }
}

// The longest texts: a raw dump of 255 bytes (772 characters) and the two
// information blocks, whose texts together span at most one buffer.
static_assert(OBJECT_TEXT_SIZE > 6 + 3 * 255 + 1 + 1, "raw dump must fit");
static_assert(OBJECT_TEXT_SIZE > 200 + OBJECT_BUFFER_SIZE, "information blocks must fit");

} // namespace

// The zero lets callers read the text as a C string; the returned length leaves it out.
size_t FormatObject(const ObjectBuffer obj, char *text) {
  char *end;
  switch (obj[OBJ_GID]) {
  case GID_DRIVER:
    end = FormatDriverObject(obj, text);
    break;
  case GID_GLOB:
    end = FormatGlobObject(obj, text);
    break;
  case GID_CANL2:
    end = FormatCanL2Object(obj, text);
    break;
  default:
    end = FormatRawDump(obj, text);
    break;
  }
  *end = '\0';
  return static_cast<size_t>(end - text);
}

// Frame lines may wait in the output's buffer a moment (platform/output.h).
void DisplayObject(const ObjectBuffer obj) {
  // Sized by OBJECT_TEXT_SIZE, which the static asserts above check against the longest texts.
  char text[OBJECT_TEXT_SIZE];
  size_t length = FormatObject(obj, text);
  // An empty text, such as an open answer without an error string, is not written at all.
  if (length == 0)
    return;
  uint8_t oid = obj[OBJ_OID];
  // The four frame objects, received and confirmed, with or without time stamps, take the
  // frame-line path; all other texts, status and errors among them, go straight to OutWrite.
  if (obj[OBJ_GID] == GID_CANL2 && (oid == OID_CANL2_RX_FRAME || oid == OID_CANL2_RX_FRAME_TS ||
                                    oid == OID_CANL2_TX_CONFIRM || oid == OID_CANL2_TX_CONFIRM_TS))
    OutWriteFrameLine(text, length);
  else
    OutWrite(text, length);
}
