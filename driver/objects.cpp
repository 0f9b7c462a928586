/*
 * Builds the request objects written to the driver and decodes the CAN identifier carried in frame
 * objects. Each builder first calls StartRequest, which zeroes the request's LEN bytes and writes
 * the header, then fills its payload at fixed offsets and leaves every other byte 0. The four
 * channel requests share BuildChannelRequest, whose only payload is the channel at byte 3. Each
 * builder returns the LEN it wrote, which is how many bytes the caller sends.
 */
#include "driver/objects.h"

#include <cstring>

namespace {

constexpr size_t OPEN_BOARD = 3;
// The two text fields end exactly at LEN_OPEN: 4 + 9 = 13 and 13 + 14 = 27.
constexpr size_t OPEN_FIRMWARE_CODE = 4;
constexpr size_t OPEN_FIRMWARE_CODE_WIDTH = 9;
constexpr size_t OPEN_SECOND_TEXT = 13;
constexpr size_t OPEN_SECOND_TEXT_WIDTH = 14;
constexpr size_t CHANNEL_REQUEST_CHANNEL = 3;
constexpr size_t FRAME_DATA_WIDTH = 8;
constexpr uint16_t SETUP_FIXED_VALUE = 100;

// Clears the request's LEN bytes and writes its header.
uint8_t StartRequest(uint8_t *obj, uint8_t len, uint8_t gid, uint8_t oid) {
  // Zeroing first gives the unassigned bytes their 0 and the cut text fields their terminator.
  memset(obj, 0, len);
  obj[OBJ_LEN] = len;
  obj[OBJ_GID] = gid;
  obj[OBJ_OID] = oid;
  return len;
}

// Copies text into a field of `width` bytes, cut so that its terminator fits.
// A null text is sent empty. The field is already zeroed.
void PutTextField(uint8_t *field, size_t width, const char *text) {
  if (text == nullptr)
    return;
  // Limiting the length to width - 1 keeps the field's last byte 0, so a 12-character firmware
  // code keeps only its first 8 characters in the 9-byte field.
  size_t length = strnlen(text, width - 1);
  memcpy(field, text, length);
}

uint8_t BuildChannelRequest(uint8_t *obj, uint8_t oid, uint8_t channel) {
  uint8_t len = StartRequest(obj, LEN_CHANNEL_REQUEST, GID_CANL2, oid);
  obj[CHANNEL_REQUEST_CHANNEL] = channel;
  return len;
}

} // namespace

uint32_t DecodeCanId(bool extended, const uint8_t *idBytes) {
  if (extended) {
    uint32_t raw = (uint32_t{idBytes[0]} << 24) | (uint32_t{idBytes[1]} << 16) |
                   (uint32_t{idBytes[2]} << 8) | uint32_t{idBytes[3]};
    // Example: bytes 00 00 00 08 give 8, which the shift turns into identifier 1; the three low
    // bits are not part of the identifier.
    return raw >> 3;
  }
  uint32_t raw = (uint32_t{idBytes[0]} << 8) | uint32_t{idBytes[1]};
  // Example: bytes 00 20 give 0x20, which the shift turns into identifier 1, since the 11
  // identifier bits sit at the top of the 16.
  return raw >> 5;
}

uint8_t BuildOpenRequest(uint8_t *obj, uint8_t board, const char *firmwareCode,
                         const char *secondText) {
  uint8_t len = StartRequest(obj, LEN_OPEN, GID_DRIVER, OID_DRIVER_OPEN);
  obj[OPEN_BOARD] = board;
  PutTextField(obj + OPEN_FIRMWARE_CODE, OPEN_FIRMWARE_CODE_WIDTH, firmwareCode);
  PutTextField(obj + OPEN_SECOND_TEXT, OPEN_SECOND_TEXT_WIDTH, secondText);
  return len;
}

uint8_t BuildCloseRequest(uint8_t *obj) {
  return StartRequest(obj, LEN_NO_PAYLOAD, GID_DRIVER, OID_DRIVER_CLOSE);
}

uint8_t BuildInterfaceInfoRequest(uint8_t *obj) {
  return StartRequest(obj, LEN_NO_PAYLOAD, GID_DRIVER, OID_DRIVER_INTERFACE_INFO_REQ);
}

uint8_t BuildDeviceInfoRequest(uint8_t *obj) {
  return StartRequest(obj, LEN_NO_PAYLOAD, GID_GLOB, OID_GLOB_DEVICE_INFO_REQ);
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
  uint8_t len = StartRequest(obj, LEN_SETUP, GID_CANL2, OID_CANL2_SETUP);
  obj[3] = channel;
  obj[4] = speedCode;
  obj[5] = btr0;
  obj[6] = btr1;
  obj[7] = confReg;
  obj[8] = specialModes & (MODE_ERROR_INDICATION | MODE_AUTO_BUS_ON |
                           MODE_TX_CONFIRMATION | MODE_TIME_STAMPS);
  // Little-endian: byte 10 gets 100 and byte 11 gets 0, while byte 9 keeps its zero.
  obj[10] = static_cast<uint8_t>(SETUP_FIXED_VALUE & 0xFF);
  obj[11] = static_cast<uint8_t>(SETUP_FIXED_VALUE >> 8);
  return len;
}

uint8_t BuildTransmitRequest(uint8_t *obj, uint8_t channel, uint8_t frameInfo,
                             const uint8_t idBytes[4], const uint8_t *data,
                             size_t dataCount) {
  uint8_t len = StartRequest(obj, LEN_TRANSMIT, GID_CANL2, OID_CANL2_TRANSMIT);
  obj[FRAME_CHANNEL] = channel;
  // Bits 4-5 of the frame information are always sent as 0.
  obj[FRAME_INFO] = frameInfo & (FRAME_INFO_EXTENDED | FRAME_INFO_REMOTE | FRAME_INFO_LENGTH);
  // Only the identifier's own bits go out; the rest of the four bytes is 0.
  if (frameInfo & FRAME_INFO_EXTENDED) {
    memcpy(obj + FRAME_ID, idBytes, 4);
    // 0xF8 clears the three bits that DecodeCanId shifts away.
    obj[FRAME_ID + 3] &= 0xF8;
  } else {
    obj[FRAME_ID] = idBytes[0];
    // 0xE0 keeps byte 7's top three bits, the rest of the 11 bits that DecodeCanId reads.
    obj[FRAME_ID + 1] = idBytes[1] & 0xE0;
  }
  if (dataCount > FRAME_DATA_WIDTH)
    dataCount = FRAME_DATA_WIDTH;
  // The guard lets data be null when no bytes are sent; the bytes past dataCount stay 0.
  if (dataCount != 0)
    memcpy(obj + FRAME_DATA, data, dataCount);
  return len;
}
