// Driver objects: the byte strings exchanged with a driver library, and the
// one codec for them. The program, every driver library under interfaces/,
// the scripted test driver and the test fixtures build and read objects
// through this header and nothing else.
//
// Header: byte 0 LEN (total length, header included), byte 1 GID (group),
// byte 2 OID (object within the group). Numbers are unsigned little-endian,
// except the CAN identifier of a frame, which is left-aligned big-endian.
// Requests carry even OIDs, objects from the driver odd ones; an object that
// a driver also delivers with a time stamp has a second OID two above the
// plain one, its layout followed by a 32-bit time stamp.
//
// Every builder writes one object at the start of obj, sets every byte of it
// that it does not assign to 0, and returns the object's LEN. The caller's
// buffer holds at least that many bytes (an ObjectBuffer always does).
#pragma once
#include <cstddef>
#include <cstdint>

// One object read from the driver, or one queue slot.
constexpr size_t OBJECT_BUFFER_SIZE = 256;
typedef uint8_t ObjectBuffer[OBJECT_BUFFER_SIZE];

// A board carries at most this many CAN channels, numbered from 0; a
// channel-information request may name one more (it is answered with an
// error).
constexpr unsigned CHANNEL_COUNT = 2;

// The time-stamp resolution, in microseconds, that a set-up request asks for
// and that a driver uses when a request asks for 0.
constexpr uint16_t DEFAULT_TIME_STAMP_RES_US = 100;

// Header positions.
constexpr size_t OBJ_LEN = 0;
constexpr size_t OBJ_GID = 1;
constexpr size_t OBJ_OID = 2;

// ---- status codes of the read and write entry points (low 16 bits) ----

constexpr uint16_t QZ_OK = 0;
constexpr uint16_t QZERR_RD_NO_OBJ_AVAILABLE = 1;
constexpr uint16_t QZERR_WR_BUFFER_FULL = 2;
constexpr uint16_t QZERR_SET_EVENT = 3;
constexpr uint16_t QZERR_CHANNEL_OPEN = 4;
constexpr uint16_t QZERR_BOARDNUMBER = 5;
constexpr uint16_t QZERR_ILLEGALOBJECT = 6;

// ---- groups and objects ----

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

// The time-stamped form of an object: its OID plus this.
constexpr uint8_t OID_TIME_STAMPED = 2;

// ---- lengths and field positions ----

// Requests.
constexpr uint8_t LEN_OPEN = 27;
constexpr uint8_t LEN_NO_PAYLOAD = 3;
constexpr uint8_t LEN_CHANNEL_REQUEST = 4;
constexpr uint8_t LEN_SETUP = 12;
constexpr uint8_t LEN_TRANSMIT = 18;

// Open request (0/2).
constexpr size_t OPEN_BOARD = 3;
constexpr size_t OPEN_FIRMWARE_CODE = 4; // text, 9 bytes
constexpr size_t OPEN_FIRMWARE_CODE_WIDTH = 9;
constexpr size_t OPEN_SECOND_TEXT = 13;  // text, 14 bytes
constexpr size_t OPEN_SECOND_TEXT_WIDTH = 14;

// Open answer (0/3) and GeneralError (2/255): one text from byte 3.
constexpr size_t TEXT_OBJECT_TEXT = 3;

// InterfaceInfo (0/7).
constexpr size_t II_TYPE = 3;
constexpr size_t II_ADDRESS = 4;     // 32-bit
constexpr size_t II_PORT = 8;
constexpr size_t II_BOARD_CODE = 9;  // text, 9 bytes
constexpr size_t II_SHORT_NAME = 18; // text, 9 bytes
constexpr size_t II_LONG_NAME = 27;  // text to the end

// DeviceInfo (2/3).
constexpr size_t DI_FIRMWARE_CODE = 3; // text, 9 bytes
constexpr size_t DI_SHORT_NAME = 12;   // text, 9 bytes
constexpr size_t DI_VERSION = 21;      // text, 6 bytes
constexpr size_t DI_LONG_NAME = 27;    // text to the end

// Objects of GID_CANL2: the channel is always byte 3.
constexpr size_t CH_CHANNEL = 3;
// Set-up request (3/4).
constexpr size_t SETUP_SPEED_CODE = 4;
constexpr size_t SETUP_BTR0 = 5;
constexpr size_t SETUP_BTR1 = 6;
constexpr size_t SETUP_CONF_REG = 7;
constexpr size_t SETUP_MODES = 8;
constexpr size_t SETUP_TS_RES = 10; // 16-bit, the time-stamp resolution asked for
// ChannelInfo (3/3).
constexpr uint8_t LEN_CHANNEL_INFO = 10;
constexpr size_t CI_CHIP_TYPE = 4;
constexpr size_t CI_DEF_CONF_REG = 5;
constexpr size_t CI_DEF_CHIP_CLOCK = 6; // 32-bit, kHz
// Set-up answer (3/5).
constexpr uint8_t LEN_SETUP_ANSWER = 6;
constexpr size_t SA_TIME_STAMP_RES = 4; // 16-bit, microseconds
// Mask-and-code answer (3/7).
constexpr size_t MC_ERROR_CODE = 4;
// Controller status (3/13, 3/15).
constexpr uint8_t LEN_CHIP_STATUS = 6;
constexpr size_t CS_STATUS = 4;
constexpr size_t CS_CHIP_ERROR = 5;
constexpr size_t CS_TIME_STAMP = 6; // 32-bit, OID 15 only
constexpr uint8_t CHIP_STATUS_BUS_OFF = 0x80;
constexpr uint8_t CHIP_STATUS_WARNING = 0x40; // the warning or the error-passive level
// A driver that tells error passive from the warning level sends LEN 11
// under either OID: byte 10 the error state (CHIP_STATE_*, the numbering of
// Linux's enum can_state), bytes 6-9 of a 3/13 zero. Its status byte says
// the same: bit 7 for bus off, bit 6 for warning and error passive.
constexpr uint8_t LEN_CHIP_STATUS_STATED = 11;
constexpr size_t CS_STATE = 10;
constexpr uint8_t CHIP_STATE_ACTIVE = 0;
constexpr uint8_t CHIP_STATE_WARNING = 1;
constexpr uint8_t CHIP_STATE_PASSIVE = 2;
constexpr uint8_t CHIP_STATE_BUS_OFF = 3;
// What ReadChipState gives for bit 6 of a status that carries no state.
constexpr uint8_t CHIP_STATE_WARNING_OR_PASSIVE = 4;
// Receiver overflow (3/19): frames of the channel were lost before the
// program. LEN 4 does not say how many. A driver that counts them sends LEN 9:
// bytes 4-7 the frames lost where the object stands (at most 0xFFFFFFFF),
// byte 8 bit 0 set when more were lost there than it could count (a
// controller's own overflow).
constexpr uint8_t LEN_RECEIVER_OVERFLOW = 4;
constexpr uint8_t LEN_RECEIVER_OVERFLOW_COUNTED = 9;
constexpr size_t RO_LOST = 4; // 32-bit
constexpr size_t RO_FLAGS = 8;
constexpr uint8_t RO_FLAG_UNCOUNTED = 0x01;
// Transmit-FIFO-size answer (3/29).
constexpr uint8_t LEN_TX_FIFO_SIZE_ANSWER = 6;
constexpr size_t FS_SIZE = 4; // 16-bit

// CAN frame layout (transmit request, confirmations, received frames).
constexpr size_t FRAME_CHANNEL = 3;
constexpr size_t FRAME_INFO = 5;        // bit 7 extended, bit 6 remote, bits 0-3 length
constexpr size_t FRAME_ID = 6;          // four bytes, left-aligned big-endian
constexpr size_t FRAME_DATA = 10;       // eight bytes
constexpr size_t FRAME_DATA_WIDTH = 8;
constexpr size_t FRAME_TIME_STAMP = 18; // OIDs 23 and 27 only
constexpr uint8_t FRAME_INFO_EXTENDED = 0x80;
constexpr uint8_t FRAME_INFO_REMOTE = 0x40;
constexpr uint8_t FRAME_INFO_LENGTH = 0x0F;
constexpr uint8_t LEN_FRAME = 18;
constexpr uint8_t LEN_FRAME_TS = 22;

// Special-modes bits of the set-up request.
constexpr uint8_t MODE_ERROR_INDICATION = 0x01;
constexpr uint8_t MODE_AUTO_BUS_ON = 0x02;
constexpr uint8_t MODE_TX_CONFIRMATION = 0x04;
constexpr uint8_t MODE_TIME_STAMPS = 0x08;
constexpr uint8_t MODE_ALL = 0x0F;

// ---- numbers ----

uint16_t GetU16(const uint8_t *at);
// Little-endian: bytes 64 00 give 100.

uint32_t GetU32(const uint8_t *at);
// Little-endian: bytes 40 1F 00 00 give 8000.

void PutU16(uint8_t *at, uint16_t value);
// 100 gives bytes 64 00.

void PutU32(uint8_t *at, uint32_t value);
// 8000 gives bytes 40 1F 00 00.

// ---- CAN identifiers and frames ----

uint32_t DecodeCanId(bool extended, const uint8_t *idBytes);
// The identifier of a frame object from its extended flag and bytes 6-9.
// Extended: the 32-bit big-endian value shifted right by 3, so 00 00 0A AF
// gives 0x155 (the low three bits play no part). Standard: the 16-bit
// big-endian value of bytes 6-7 shifted right by 5, so 24 60 12 34 gives
// 0x123 (bytes 8-9 are not read).

void EncodeCanId(bool extended, uint32_t id, uint8_t idBytes[4]);
// The four identifier bytes for an identifier; the bits that are not part of
// it are 0. Standard 1 gives 00 20 00 00, standard 0x7FF gives FF E0 00 00,
// extended 0x155 gives 00 00 0A A8. Bits above 11 (29) are dropped.

// A CAN frame as it goes on the bus.
struct CanFrame {
  uint32_t id;    // 11 or 29 bits
  bool extended;
  bool remote;
  uint8_t dlc;    // data length code 0-15; above 8 the frame carries 8 bytes
  uint8_t data[FRAME_DATA_WIDTH];
};

unsigned FrameDataBytes(const CanFrame *frame);
// The number of data bytes the frame carries: 0 for a remote frame,
// otherwise the data length code, at most 8 (dlc 12 carries 8).

void DecodeFrame(const uint8_t *obj, CanFrame *frame);
// Reads bytes 5-17 of a frame object. Frame information 0x03, identifier
// 00 20 00 00 and data 80 21 22 give standard identifier 1, dlc 3 and those
// bytes; data bytes past the frame's own are 0 in *frame.

void EncodeFrame(const CanFrame *frame, uint8_t *obj);
// Writes bytes 4-17 of a frame object: byte 4 zero, the frame information
// (bits 4-5 clear), the identifier bytes, the data bytes the frame carries
// and the rest of the data field zero. The inverse of DecodeFrame.

uint8_t BuildFrameObject(uint8_t *obj, uint8_t oid, uint8_t channel, const CanFrame *frame,
                         bool stamped, uint32_t timeStamp);
// A frame from the driver: oid is OID_CANL2_TX_CONFIRM or OID_CANL2_RX_FRAME;
// stamped selects the time-stamped form (OID + 2, LEN 22, time stamp at byte
// 18). Received standard frame 1 on channel 1 with data 80 21 22, unstamped:
// 12 03 19 01 00 03 00 20 00 00 80 21 22 00 00 00 00 00.

// ---- requests (the program builds these) ----

uint8_t BuildOpenRequest(uint8_t *obj, uint8_t board, const char *firmwareCode,
                         const char *secondText);
// LEN 27: board number, firmware code in bytes 4-12 and the second text in
// bytes 13-26, each cut to fit its field with its terminator; a null text is
// sent empty. Board 0 with "CL21": 1B 00 02 00 43 4C 32 31 00 ...

uint8_t BuildCloseRequest(uint8_t *obj);
// 03 00 04.
uint8_t BuildInterfaceInfoRequest(uint8_t *obj);
// 03 00 06.
uint8_t BuildDeviceInfoRequest(uint8_t *obj);
// 03 02 02.

uint8_t BuildChannelInfoRequest(uint8_t *obj, uint8_t channel);
uint8_t BuildBusOnRequest(uint8_t *obj, uint8_t channel);
uint8_t BuildBusOffRequest(uint8_t *obj, uint8_t channel);
uint8_t BuildTxFifoSizeRequest(uint8_t *obj, uint8_t channel);
// Channel requests, LEN 4: bus on for channel 1 is 04 03 08 01.

uint8_t BuildSetupRequest(uint8_t *obj, uint8_t channel, uint8_t speedCode, uint8_t btr0,
                          uint8_t btr1, uint8_t confReg, uint8_t specialModes);
// LEN 12; bytes 10-11 always carry 100; special-modes bits 4-7 are sent as 0.
// Channel 1, 255, C3, 49, FA, modes 09: 0C 03 04 01 FF C3 49 FA 09 00 64 00.

uint8_t BuildFrameRequest(uint8_t *obj, uint8_t channel, const CanFrame *frame);
// LEN 18: the transmit request for a frame (EncodeFrame's bytes).

uint8_t BuildTransmitRequest(uint8_t *obj, uint8_t channel, uint8_t frameInfo,
                             const uint8_t idBytes[4], const uint8_t *data, size_t dataCount);
// LEN 18: frame information, the four identifier bytes as they go on the
// wire and up to eight bytes of the data field (more are cut to eight).
// Frame-information bits 4-5 and the identifier bytes' bits that are not part
// of the identifier are sent as 0.

// ---- answers and events (driver libraries build these) ----

uint8_t BuildOpenAnswer(uint8_t *obj, const char *reason);
// 0/3 with the open error text; "" means the interface is open: 04 00 03 00.

uint8_t BuildGeneralError(uint8_t *obj, const char *text);
// 2/255 with a text, cut to fit the buffer: "x" gives 05 02 FF 78 00.

uint8_t BuildInterfaceInfo(uint8_t *obj, uint8_t interfaceType, uint32_t address,
                           uint8_t port, const char *boardCode, const char *shortName,
                           const char *longName);
// 0/7; the two fixed-width texts are cut to 8 characters, the long name to
// what the buffer holds. LEN ends after the long name's terminator.

uint8_t BuildDeviceInfo(uint8_t *obj, const char *firmwareCode, const char *shortName,
                        const char *versionCode, const char *longName);
// 2/3; firmware code and short name cut to 8 characters, version to 5.

uint8_t BuildChannelInfo(uint8_t *obj, uint8_t channel, uint8_t chipType, uint8_t defConfReg,
                         uint32_t clockKhz);
// 3/3, LEN 10. Channel 0, SJA1000 (1), FA, 16000 kHz: 0A 03 03 00 01 FA 80 3E 00 00.

uint8_t BuildSetupAnswer(uint8_t *obj, uint8_t channel, uint16_t timeStampResUs);
// 3/5, LEN 6. Channel 1, 100 us: 06 03 05 01 64 00.

uint8_t BuildChipStatus(uint8_t *obj, uint8_t channel, uint8_t status, uint8_t chipError,
                        bool stamped, uint32_t timeStamp);
// 3/13 (LEN 6) or, stamped, 3/15 (LEN 10) with the time stamp at byte 6.
// Channel 0 bus off, unstamped: 06 03 0D 00 80 00.

uint8_t BuildStatedChipStatus(uint8_t *obj, uint8_t channel, uint8_t status, uint8_t chipError,
                              uint8_t state, bool stamped, uint32_t timeStamp);
// 3/13 or, stamped, 3/15, LEN 11 with the error state at byte 10. Channel 1
// error passive after an ACK error, unstamped:
// 0B 03 0D 01 40 D9 00 00 00 00 02.

uint8_t ReadChipState(const uint8_t *obj);
// The error state a controller status tells: byte 10 of a LEN-11 object
// when the status byte agrees with it; otherwise from the status byte alone,
// where bit 6 is CHIP_STATE_WARNING_OR_PASSIVE. 06 03 0D 00 C0 00 gives
// CHIP_STATE_BUS_OFF, 06 03 0D 00 40 00 CHIP_STATE_WARNING_OR_PASSIVE.

uint8_t BuildReceiverOverflow(uint8_t *obj, uint8_t channel);
// 3/19, LEN 4: 04 03 13 01 for channel 1.

uint8_t BuildCountedOverflow(uint8_t *obj, uint8_t channel, uint32_t lost, bool uncounted);
// 3/19, LEN 9. Channel 0, 1000 frames, every one counted:
// 09 03 13 00 E8 03 00 00 00.

void ReadOverflowLoss(const uint8_t *obj, uint32_t *lost, bool *uncounted);
// The frames a receiver overflow says were lost, and whether more were lost
// there than it counts: a LEN-4 object (or any shorter than 9) counts none
// (0, true).

uint8_t BuildTxFifoSizeAnswer(uint8_t *obj, uint8_t channel, uint16_t size);
// 3/29, LEN 6. Channel 0, 32 frames: 06 03 1D 00 20 00.

// ---- reading requests (driver libraries check what they are given) ----

int RequestLength(uint8_t gid, uint8_t oid);
// The LEN of a request of the catalogue; -1 for anything that is no request.
// (0, 2) gives 27, (3, 20) gives 18, (3, 21) gives -1.

bool TextTerminated(const uint8_t *field, size_t width);
// True when the field of width bytes holds a zero byte.
