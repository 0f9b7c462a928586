/*
 * Builds and reads the driver's byte objects. Each object starts with LEN, GID and OID bytes,
 * multi-byte numbers are little-endian, and CAN identifiers sit left-aligned, big-endian, in four
 * bytes. Build functions write into the caller's buffer and return its LEN. Most clear it through
 * StartObject; text objects grow LEN to fit their trailing text, and BuildFrameObject sets each
 * field itself without clearing. RequestLength and TextTerminated let a reader check incoming
 * requests and text fields.
 */
#include "protocol/objects.h"

#include <cstring>

namespace {


// Clears the object's LEN bytes and writes its header.
uint8_t StartObject(uint8_t *obj, uint8_t len, uint8_t gid, uint8_t oid) {
  // Only LEN bytes are cleared, so every field not written reads 0. PutTextField relies on this
  // for its terminator.
  memset(obj, 0, len);
  obj[OBJ_LEN] = len;
  obj[OBJ_GID] = gid;
  obj[OBJ_OID] = oid;
  return len;
}

// Copies text into a field of `width` bytes, cut so that its terminator fits.
// A null text is left empty. The field is already zeroed.
void PutTextField(uint8_t *field, size_t width, const char *text) {
  if (text == nullptr)
    return;
  // Capping at width - 1 keeps the last byte 0. With width 8, a 10-character text copies 7 bytes
  // and byte 8 stays the terminator.
  size_t length = strnlen(text, width - 1);
  memcpy(field, text, length);
}

// A text that is the object's last field, from `at` to the end of what an
// ObjectBuffer holds; returns the LEN that ends after its terminator.
uint8_t PutTailText(uint8_t *obj, size_t at, const char *text) {
  size_t width = OBJECT_BUFFER_SIZE - 1 - at; // LEN is at most 255
  // Capping at width - 1 bounds the LEN at OBJECT_BUFFER_SIZE - 1. A null text gives just the
  // terminator, so LEN becomes at + 1.
  size_t length = text != nullptr ? strnlen(text, width - 1) : 0;
  // Clearing length + 1 bytes writes the terminator; nothing past it is touched.
  memset(obj + at, 0, length + 1);
  if (length != 0)
    memcpy(obj + at, text, length);
  return static_cast<uint8_t>(at + length + 1);
}

// Shared by every request whose only payload is a channel number.
uint8_t BuildChannelRequest(uint8_t *obj, uint8_t oid, uint8_t channel) {
  uint8_t len = StartObject(obj, LEN_CHANNEL_REQUEST, GID_CANL2, oid);
  obj[CH_CHANNEL] = channel;
  return len;
}

} // namespace

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t GetU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t GetU32(const uint8_t *at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

void PutU16(uint8_t *at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// An extended identifier fills the top 29 bits of four big-endian bytes, and a standard one the
// top 11 bits of two. For example, bytes 0x24, 0x60 give 0x2460 >> 5 = 0x123.
uint32_t DecodeCanId(bool extended, const uint8_t *idBytes) {
  if (extended) {
    uint32_t raw = (uint32_t{idBytes[0]} << 24) | (uint32_t{idBytes[1]} << 16) |
                   (uint32_t{idBytes[2]} << 8) | uint32_t{idBytes[3]};
    return raw >> 3;
  }
  uint32_t raw = (uint32_t{idBytes[0]} << 8) | uint32_t{idBytes[1]};
  return raw >> 5;
}

uint8_t BuildOpenRequest(uint8_t *obj, uint8_t board, const char *firmwareCode,
                         const char *secondText) {
  uint8_t len = StartObject(obj, LEN_OPEN, GID_DRIVER, OID_DRIVER_OPEN);
  obj[OPEN_BOARD] = board;
  PutTextField(obj + OPEN_FIRMWARE_CODE, OPEN_FIRMWARE_CODE_WIDTH, firmwareCode);
  PutTextField(obj + OPEN_SECOND_TEXT, OPEN_SECOND_TEXT_WIDTH, secondText);
  return len;
}

uint8_t BuildCloseRequest(uint8_t *obj) {
  return StartObject(obj, LEN_NO_PAYLOAD, GID_DRIVER, OID_DRIVER_CLOSE);
}

uint8_t BuildInterfaceInfoRequest(uint8_t *obj) {
  return StartObject(obj, LEN_NO_PAYLOAD, GID_DRIVER, OID_DRIVER_INTERFACE_INFO_REQ);
}

uint8_t BuildDeviceInfoRequest(uint8_t *obj) {
  return StartObject(obj, LEN_NO_PAYLOAD, GID_GLOB, OID_GLOB_DEVICE_INFO_REQ);
}

uint8_t BuildChannelInfoRequest(uint8_t *obj, uint8_t channel) {
  return BuildChannelRequest(obj, OID_CANL2_CHANNEL_INFO_REQ, channel);
}

uint8_t BuildBusOnRequest(uint8_t *obj, uint8_t channel) {
  return BuildChannelRequest(obj, OID_CANL2_BUS_ON, channel);
}

uint8_t BuildBusOffRequest(uint8_t *obj, uint8_t channel) {
  return BuildChannelRequest(obj, OID_CANL2_BUS_OFF, channel);
}

uint8_t BuildTxFifoSizeRequest(uint8_t *obj, uint8_t channel) {
  return BuildChannelRequest(obj, OID_CANL2_TX_FIFO_SIZE, channel);
}

uint8_t BuildSetupRequest(uint8_t *obj, uint8_t channel, uint8_t speedCode,
                          uint8_t btr0, uint8_t btr1, uint8_t confReg,
                          uint8_t specialModes) {
  uint8_t len = StartObject(obj, LEN_SETUP, GID_CANL2, OID_CANL2_SETUP);
  obj[CH_CHANNEL] = channel;
  obj[SETUP_SPEED_CODE] = speedCode;
  obj[SETUP_BTR0] = btr0;
  obj[SETUP_BTR1] = btr1;
  obj[SETUP_CONF_REG] = confReg;
  // Mode bits outside MODE_ALL are dropped. The resolution asked for is always
  // DEFAULT_TIME_STAMP_RES_US, whatever the caller wants.
  obj[SETUP_MODES] = specialModes & MODE_ALL;
  PutU16(obj + SETUP_TS_RES, DEFAULT_TIME_STAMP_RES_US);
  return len;
}

uint8_t BuildTransmitRequest(uint8_t *obj, uint8_t channel, uint8_t frameInfo,
                             const uint8_t idBytes[4], const uint8_t *data,
                             size_t dataCount) {
  uint8_t len = StartObject(obj, LEN_TRANSMIT, GID_CANL2, OID_CANL2_TRANSMIT);
  obj[FRAME_CHANNEL] = channel;
  // Bits 4-5 of the frame information are always sent as 0.
  obj[FRAME_INFO] = frameInfo & (FRAME_INFO_EXTENDED | FRAME_INFO_REMOTE | FRAME_INFO_LENGTH);
  // Only the identifier's own bits go out; the rest of the four bytes is 0.
  if (frameInfo & FRAME_INFO_EXTENDED) {
    memcpy(obj + FRAME_ID, idBytes, 4);
    // The low three bits of the last byte lie below a 29-bit identifier.
    obj[FRAME_ID + 3] &= 0xF8;
  } else {
    obj[FRAME_ID] = idBytes[0];
    // The low five bits lie below an 11-bit identifier, and bytes 2 and 3 stay cleared.
    obj[FRAME_ID + 1] = idBytes[1] & 0xE0;
  }
  // Data beyond the field is dropped, and data is read only when some bytes are to be copied.
  if (dataCount > FRAME_DATA_WIDTH)
    dataCount = FRAME_DATA_WIDTH;
  if (dataCount != 0)
    memcpy(obj + FRAME_DATA, data, dataCount);
  return len;
}

void EncodeCanId(bool extended, uint32_t id, uint8_t idBytes[4]) {
  if (extended) {
    // The mask keeps flag bits of id out of the bytes. For example, 0x1FFFFFFF << 3 = 0xFFFFFFF8.
    uint32_t raw = (id & 0x1FFFFFFFu) << 3;
    idBytes[0] = static_cast<uint8_t>(raw >> 24);
    idBytes[1] = static_cast<uint8_t>(raw >> 16);
    idBytes[2] = static_cast<uint8_t>(raw >> 8);
    idBytes[3] = static_cast<uint8_t>(raw);
  } else {
    // Standard 0x123 gives raw 0x2460, stored as 0x24, 0x60.
    uint32_t raw = (id & 0x7FFu) << 5;
    idBytes[0] = static_cast<uint8_t>(raw >> 8);
    idBytes[1] = static_cast<uint8_t>(raw);
    idBytes[2] = 0;
    idBytes[3] = 0;
  }
}

// A remote frame carries no bytes whatever its dlc, and a dlc above the field width copies only
// the width.
unsigned FrameDataBytes(const CanFrame *frame) {
  if (frame->remote)
    return 0;
  return frame->dlc > FRAME_DATA_WIDTH ? FRAME_DATA_WIDTH : frame->dlc;
}

void DecodeFrame(const uint8_t *obj, CanFrame *frame) {
  uint8_t info = obj[FRAME_INFO];
  frame->extended = (info & FRAME_INFO_EXTENDED) != 0;
  frame->remote = (info & FRAME_INFO_REMOTE) != 0;
  // dlc keeps the length bits as they are; only the copy is clipped, through FrameDataBytes.
  frame->dlc = info & FRAME_INFO_LENGTH;
  frame->id = DecodeCanId(frame->extended, obj + FRAME_ID);
  // Clearing first leaves every byte past the copied count 0.
  memset(frame->data, 0, sizeof frame->data);
  memcpy(frame->data, obj + FRAME_DATA, FrameDataBytes(frame));
}

void EncodeFrame(const CanFrame *frame, uint8_t *obj) {
  // BuildFrameObject does not clear its buffer, so this byte would otherwise keep whatever was
  // there.
  obj[FRAME_CHANNEL + 1] = 0;
  // Masking dlc keeps a large value from setting the extended or remote bits.
  obj[FRAME_INFO] = static_cast<uint8_t>((frame->extended ? FRAME_INFO_EXTENDED : 0) |
                                         (frame->remote ? FRAME_INFO_REMOTE : 0) |
                                         (frame->dlc & FRAME_INFO_LENGTH));
  EncodeCanId(frame->extended, frame->id, obj + FRAME_ID);
  memset(obj + FRAME_DATA, 0, FRAME_DATA_WIDTH);
  memcpy(obj + FRAME_DATA, frame->data, FrameDataBytes(frame));
}

uint8_t BuildFrameRequest(uint8_t *obj, uint8_t channel, const CanFrame *frame) {
  uint8_t len = StartObject(obj, LEN_TRANSMIT, GID_CANL2, OID_CANL2_TRANSMIT);
  obj[FRAME_CHANNEL] = channel;
  EncodeFrame(frame, obj);
  return len;
}

uint8_t BuildFrameObject(uint8_t *obj, uint8_t oid, uint8_t channel, const CanFrame *frame,
                         bool stamped, uint32_t timeStamp) {
  // The caller passes the unstamped OID. The stamped kind adds OID_TIME_STAMPED to it and takes
  // the longer LEN.
  uint8_t len = stamped ? LEN_FRAME_TS : LEN_FRAME;
  obj[OBJ_LEN] = len;
  obj[OBJ_GID] = GID_CANL2;
  obj[OBJ_OID] = static_cast<uint8_t>(stamped ? oid + OID_TIME_STAMPED : oid);
  obj[FRAME_CHANNEL] = channel;
  EncodeFrame(frame, obj);
  if (stamped)
    PutU32(obj + FRAME_TIME_STAMP, timeStamp);
  return len;
}

uint8_t BuildOpenAnswer(uint8_t *obj, const char *reason) {
  // StartObject clears only up to the text's start, and PutTailText then writes the text and the
  // real LEN.
  StartObject(obj, TEXT_OBJECT_TEXT, GID_DRIVER, OID_DRIVER_OPEN_ANSWER);
  return obj[OBJ_LEN] = PutTailText(obj, TEXT_OBJECT_TEXT, reason);
}

uint8_t BuildGeneralError(uint8_t *obj, const char *text) {
  StartObject(obj, TEXT_OBJECT_TEXT, GID_GLOB, OID_GLOB_GENERAL_ERROR);
  return obj[OBJ_LEN] = PutTailText(obj, TEXT_OBJECT_TEXT, text);
}

uint8_t BuildInterfaceInfo(uint8_t *obj, uint8_t interfaceType, uint32_t address,
                           uint8_t port, const char *boardCode, const char *shortName,
                           const char *longName) {
  // The fixed fields end where the long name begins, and the long name sets the final LEN.
  StartObject(obj, II_LONG_NAME, GID_DRIVER, OID_DRIVER_INTERFACE_INFO);
  obj[II_TYPE] = interfaceType;
  PutU32(obj + II_ADDRESS, address);
  obj[II_PORT] = port;
  // Each text field's width runs to the next field's offset, so a cut text still ends with a 0.
  PutTextField(obj + II_BOARD_CODE, II_SHORT_NAME - II_BOARD_CODE, boardCode);
  PutTextField(obj + II_SHORT_NAME, II_LONG_NAME - II_SHORT_NAME, shortName);
  return obj[OBJ_LEN] = PutTailText(obj, II_LONG_NAME, longName);
}

uint8_t BuildDeviceInfo(uint8_t *obj, const char *firmwareCode, const char *shortName,
                        const char *versionCode, const char *longName) {
  StartObject(obj, DI_LONG_NAME, GID_GLOB, OID_GLOB_DEVICE_INFO);
  PutTextField(obj + DI_FIRMWARE_CODE, DI_SHORT_NAME - DI_FIRMWARE_CODE, firmwareCode);
  PutTextField(obj + DI_SHORT_NAME, DI_VERSION - DI_SHORT_NAME, shortName);
  PutTextField(obj + DI_VERSION, DI_LONG_NAME - DI_VERSION, versionCode);
  return obj[OBJ_LEN] = PutTailText(obj, DI_LONG_NAME, longName);
}

uint8_t BuildChannelInfo(uint8_t *obj, uint8_t channel, uint8_t chipType, uint8_t defConfReg,
                         uint32_t clockKhz) {
  uint8_t len = StartObject(obj, LEN_CHANNEL_INFO, GID_CANL2, OID_CANL2_CHANNEL_INFO);
  obj[CH_CHANNEL] = channel;
  obj[CI_CHIP_TYPE] = chipType;
  obj[CI_DEF_CONF_REG] = defConfReg;
  PutU32(obj + CI_DEF_CHIP_CLOCK, clockKhz);
  return len;
}

uint8_t BuildSetupAnswer(uint8_t *obj, uint8_t channel, uint16_t timeStampResUs) {
  uint8_t len = StartObject(obj, LEN_SETUP_ANSWER, GID_CANL2, OID_CANL2_SETUP_ANSWER);
  obj[CH_CHANNEL] = channel;
  PutU16(obj + SA_TIME_STAMP_RES, timeStampResUs);
  return len;
}

namespace {

// A controller status of the given LEN: the time stamp, when stamped, at 6.
uint8_t ChipStatusObject(uint8_t *obj, uint8_t len, uint8_t channel, uint8_t status,
                         uint8_t chipError, bool stamped, uint32_t timeStamp) {
  StartObject(obj, len, GID_CANL2, stamped ? OID_CANL2_CHIP_STATUS_TS : OID_CANL2_CHIP_STATUS);
  obj[CH_CHANNEL] = channel;
  obj[CS_STATUS] = status;
  obj[CS_CHIP_ERROR] = chipError;
  if (stamped)
    PutU32(obj + CS_TIME_STAMP, timeStamp);
  return len;
}

} // namespace

uint8_t BuildChipStatus(uint8_t *obj, uint8_t channel, uint8_t status, uint8_t chipError,
                        bool stamped, uint32_t timeStamp) {
  // The stamped form is four bytes longer, holding the stamp.
  return ChipStatusObject(obj, stamped ? LEN_CHIP_STATUS + 4 : LEN_CHIP_STATUS, channel, status,
                          chipError, stamped, timeStamp);
}

uint8_t BuildStatedChipStatus(uint8_t *obj, uint8_t channel, uint8_t status, uint8_t chipError,
                              uint8_t state, bool stamped, uint32_t timeStamp) {
  // The stated form has one fixed LEN, stamped or not, and the state byte goes after the common
  // fields.
  ChipStatusObject(obj, LEN_CHIP_STATUS_STATED, channel, status, chipError, stamped, timeStamp);
  obj[CS_STATE] = state;
  return LEN_CHIP_STATUS_STATED;
}

uint8_t ReadChipState(const uint8_t *obj) {
  uint8_t status = obj[CS_STATUS];
  // The bits give the state, with bus off taking precedence over warning.
  uint8_t fromBits = (status & CHIP_STATUS_BUS_OFF)   ? CHIP_STATE_BUS_OFF
                     : (status & CHIP_STATUS_WARNING) ? CHIP_STATE_WARNING_OR_PASSIVE
                                                      : CHIP_STATE_ACTIVE;
  // A shorter object carries no state byte, so the bits decide.
  if (obj[OBJ_LEN] < LEN_CHIP_STATUS_STATED)
    return fromBits;
  uint8_t state = obj[CS_STATE];
  // The stated value is kept only if the bits allow it; the warning bit allows either warning or
  // passive. For example, the bus-off bit with state ACTIVE returns BUS_OFF.
  bool agrees = fromBits == CHIP_STATE_WARNING_OR_PASSIVE
                    ? state == CHIP_STATE_WARNING || state == CHIP_STATE_PASSIVE
                    : state == fromBits;
  return agrees ? state : fromBits;
}

uint8_t BuildReceiverOverflow(uint8_t *obj, uint8_t channel) {
  uint8_t len = StartObject(obj, LEN_RECEIVER_OVERFLOW, GID_CANL2, OID_CANL2_RECEIVER_OVERFLOW);
  obj[CH_CHANNEL] = channel;
  return len;
}

uint8_t BuildCountedOverflow(uint8_t *obj, uint8_t channel, uint32_t lost, bool uncounted) {
  uint8_t len =
      StartObject(obj, LEN_RECEIVER_OVERFLOW_COUNTED, GID_CANL2, OID_CANL2_RECEIVER_OVERFLOW);
  obj[CH_CHANNEL] = channel;
  PutU32(obj + RO_LOST, lost);
  obj[RO_FLAGS] = uncounted ? RO_FLAG_UNCOUNTED : 0;
  return len;
}

void ReadOverflowLoss(const uint8_t *obj, uint32_t *lost, bool *uncounted) {
  // A short overflow object carries no count. It reads as 0 lost and uncounted, never as a count
  // of 0.
  if (obj[OBJ_LEN] < LEN_RECEIVER_OVERFLOW_COUNTED) {
    *lost = 0;
    *uncounted = true;
    return;
  }
  *lost = GetU32(obj + RO_LOST);
  *uncounted = (obj[RO_FLAGS] & RO_FLAG_UNCOUNTED) != 0;
}

uint8_t BuildTxFifoSizeAnswer(uint8_t *obj, uint8_t channel, uint16_t size) {
  uint8_t len =
      StartObject(obj, LEN_TX_FIFO_SIZE_ANSWER, GID_CANL2, OID_CANL2_TX_FIFO_SIZE_ANSWER);
  obj[CH_CHANNEL] = channel;
  PutU16(obj + FS_SIZE, size);
  return len;
}

// Gives the fixed LEN each request kind built here must have, or -1 for any other GID and OID
// pair. A reader can then refuse unknown or mis-sized requests.
int RequestLength(uint8_t gid, uint8_t oid) {
  if (gid == GID_DRIVER) {
    switch (oid) {
    case OID_DRIVER_OPEN:
      return LEN_OPEN;
    case OID_DRIVER_CLOSE:
    case OID_DRIVER_INTERFACE_INFO_REQ:
      return LEN_NO_PAYLOAD;
    }
  } else if (gid == GID_GLOB) {
    if (oid == OID_GLOB_DEVICE_INFO_REQ)
      return LEN_NO_PAYLOAD;
  } else if (gid == GID_CANL2) {
    switch (oid) {
    case OID_CANL2_CHANNEL_INFO_REQ:
    case OID_CANL2_BUS_ON:
    case OID_CANL2_BUS_OFF:
    case OID_CANL2_TX_FIFO_SIZE:
      return LEN_CHANNEL_REQUEST;
    case OID_CANL2_SETUP:
      return LEN_SETUP;
    case OID_CANL2_TRANSMIT:
      return LEN_TRANSMIT;
    }
  }
  return -1;
}

// True when a 0 lies within width bytes. A field without one fills its whole width and is not a C
// string.
bool TextTerminated(const uint8_t *field, size_t width) {
  return memchr(field, 0, width) != nullptr;
}
