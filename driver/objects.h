// Driver objects: the byte strings exchanged with the driver library.
//
// Header: byte 0 LEN (total length, header included), byte 1 GID (group),
// byte 2 OID (object within the group). Numbers are unsigned little-endian,
// except the CAN identifier of a frame, which is left-aligned big-endian.
// Requests carry even OIDs, objects from the driver odd ones.
#pragma once
#include <cstddef>
#include <cstdint>

// One object read from the driver, or one queue slot.
constexpr size_t OBJECT_BUFFER_SIZE = 256;
typedef uint8_t ObjectBuffer[OBJECT_BUFFER_SIZE];

// Header positions.
constexpr size_t OBJ_LEN = 0;
constexpr size_t OBJ_GID = 1;
constexpr size_t OBJ_OID = 2;

// Groups.
constexpr uint8_t GID_DRIVER = 0; // open, close, interface information
constexpr uint8_t GID_RAW = 1;    // never interpreted; always a raw dump
constexpr uint8_t GID_GLOB = 2;   // device-wide objects
constexpr uint8_t GID_CANL2 = 3;  // CAN layer 2, per channel

// GID_DRIVER objects.
constexpr uint8_t OID_DRIVER_OPEN = 2;
constexpr uint8_t OID_DRIVER_OPEN_ANSWER = 3;
constexpr uint8_t OID_DRIVER_CLOSE = 4;
constexpr uint8_t OID_DRIVER_INTERFACE_INFO_REQ = 6;
constexpr uint8_t OID_DRIVER_INTERFACE_INFO = 7;

// GID_GLOB objects.
constexpr uint8_t OID_GLOB_DEVICE_INFO_REQ = 2;
constexpr uint8_t OID_GLOB_DEVICE_INFO = 3;
constexpr uint8_t OID_GLOB_GENERAL_ERROR = 255;

// GID_CANL2 objects.
constexpr uint8_t OID_CANL2_CHANNEL_INFO_REQ = 2;
constexpr uint8_t OID_CANL2_CHANNEL_INFO = 3;
constexpr uint8_t OID_CANL2_SETUP = 4;
constexpr uint8_t OID_CANL2_SETUP_ANSWER = 5;
constexpr uint8_t OID_CANL2_MASK_AND_CODE_ANSWER = 7;
constexpr uint8_t OID_CANL2_BUS_ON = 8;
constexpr uint8_t OID_CANL2_BUS_OFF = 10;
constexpr uint8_t OID_CANL2_CHIP_STATUS = 13;
constexpr uint8_t OID_CANL2_CHIP_STATUS_TS = 15;
constexpr uint8_t OID_CANL2_RECEIVER_OVERFLOW = 19;
constexpr uint8_t OID_CANL2_TRANSMIT = 20;
constexpr uint8_t OID_CANL2_TX_CONFIRM = 21;
constexpr uint8_t OID_CANL2_TX_CONFIRM_TS = 23;
constexpr uint8_t OID_CANL2_RX_FRAME = 25;
constexpr uint8_t OID_CANL2_RX_FRAME_TS = 27;
constexpr uint8_t OID_CANL2_TX_FIFO_SIZE = 28;
constexpr uint8_t OID_CANL2_TX_FIFO_SIZE_ANSWER = 29;

// Request lengths.
constexpr uint8_t LEN_OPEN = 27;
constexpr uint8_t LEN_NO_PAYLOAD = 3;
constexpr uint8_t LEN_CHANNEL_REQUEST = 4;
constexpr uint8_t LEN_SETUP = 12;
constexpr uint8_t LEN_TRANSMIT = 18;

// CAN frame layout (transmit request, confirmations, received frames).
constexpr size_t FRAME_CHANNEL = 3;
constexpr size_t FRAME_INFO = 5;       // bit 7 extended, bit 6 remote, bits 0-3 length
constexpr size_t FRAME_ID = 6;         // four bytes, left-aligned big-endian
constexpr size_t FRAME_DATA = 10;      // eight bytes
constexpr size_t FRAME_TIME_STAMP = 18; // OIDs 23 and 27 only
constexpr uint8_t FRAME_INFO_EXTENDED = 0x80;
constexpr uint8_t FRAME_INFO_REMOTE = 0x40;
constexpr uint8_t FRAME_INFO_LENGTH = 0x0F;

// Special-modes bits of the set-up request.
constexpr uint8_t MODE_ERROR_INDICATION = 0x01;
constexpr uint8_t MODE_AUTO_BUS_ON = 0x02;
constexpr uint8_t MODE_TX_CONFIRMATION = 0x04;
constexpr uint8_t MODE_TIME_STAMPS = 0x08;

// The identifier of a frame object from its extended flag and bytes 6-9.
// Extended: the 32-bit big-endian value shifted right by 3. Standard: the
// 16-bit big-endian value of bytes 6-7 shifted right by 5 (bytes 8-9 unread).
uint32_t DecodeCanId(bool extended, const uint8_t *idBytes);

// Builders. Each writes one request at the start of obj, which must hold at
// least the returned LEN bytes, sets every byte it does not assign to 0, and
// returns the request's LEN.

// Open request (LEN 27): board number, firmware code in bytes 4-12 and the
// second text in bytes 13-26, each cut to fit its field with its terminator.
uint8_t BuildOpenRequest(uint8_t *obj, uint8_t board, const char *firmwareCode,
                         const char *secondText);
uint8_t BuildCloseRequest(uint8_t *obj);
uint8_t BuildInterfaceInfoRequest(uint8_t *obj);
uint8_t BuildDeviceInfoRequest(uint8_t *obj);
// Channel requests (LEN 4): channel information, bus on, bus off, FIFO size.
uint8_t BuildChannelInfoRequest(uint8_t *obj, uint8_t channel);
uint8_t BuildBusOnRequest(uint8_t *obj, uint8_t channel);
uint8_t BuildBusOffRequest(uint8_t *obj, uint8_t channel);
uint8_t BuildTxFifoSizeRequest(uint8_t *obj, uint8_t channel);
// Set-up request (LEN 12); bytes 10-11 always carry 100. Special-modes bits
// 4-7 are sent as 0.
uint8_t BuildSetupRequest(uint8_t *obj, uint8_t channel, uint8_t speedCode,
                          uint8_t btr0, uint8_t btr1, uint8_t confReg,
                          uint8_t specialModes);
// Transmit request (LEN 18): frame information byte, the four identifier
// bytes as they go on the wire (left-aligned big-endian) and up to eight bytes
// of the data field (more are cut to eight). Frame-information bits 4-5 and the
// identifier bytes' bits that are not part of the identifier are sent as 0.
uint8_t BuildTransmitRequest(uint8_t *obj, uint8_t channel, uint8_t frameInfo,
                             const uint8_t idBytes[4], const uint8_t *data,
                             size_t dataCount);
