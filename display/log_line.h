// Log lines as candump -l writes them, which canplayer, python-can and
// Wireshark read:
//
//   (1734000000.123456) can0 123#DEADBEEF
//
// the time in seconds since 1970 with exactly six decimals (the seconds at
// least ten digits, zero-padded), one blank, the channel's name, one blank,
// the frame (display/frame_text.h), a line feed.
//
// What the driver's objects are in that notation: received frames (3/25,
// 3/27) and transmit confirmations (3/21, 3/23) as they are; controller
// status events (3/13, 3/15) and receiver overflows (3/19) as SocketCAN
// error frames (CANID_ERR_FLAG with the classes of linux/can/error.h, eight
// data bytes):
//
//   status bit 7 (bus off)       class bus off (0x40)
//   status bit 6 (warning)       class controller (0x04), data[1] RX and TX
//                                warning (0x0C)
//   ChipError (SJA1000 form)     class protocol violation and bus error
//                                (0x88): data[2] the kind (bit, form, stuff,
//                                or unspecified for "other") and 0x80 for an
//                                error while sending, data[3] the location;
//                                "other" at the acknowledge slot while
//                                sending also class no acknowledge (0x20)
//   nothing of these             class controller, data[1] back to error
//                                active (0x40)
//   receiver overflow            class controller, data[1] RX overflow (0x01)
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/frame_text.h"

// The error classes (can_id bits) and details (data bytes) used here, with
// the values of linux/can/error.h.
constexpr uint32_t CANERR_CRTL = 0x04;
constexpr uint32_t CANERR_PROT = 0x08;
constexpr uint32_t CANERR_ACK = 0x20;
constexpr uint32_t CANERR_BUSOFF = 0x40;
constexpr uint32_t CANERR_BUSERROR = 0x80;
constexpr uint8_t CANERR_CRTL_RX_OVERFLOW = 0x01; // data[1]
constexpr uint8_t CANERR_CRTL_RX_WARNING = 0x04;
constexpr uint8_t CANERR_CRTL_TX_WARNING = 0x08;
constexpr uint8_t CANERR_CRTL_ACTIVE = 0x40;
constexpr uint8_t CANERR_PROT_BIT = 0x01; // data[2]
constexpr uint8_t CANERR_PROT_FORM = 0x02;
constexpr uint8_t CANERR_PROT_STUFF = 0x04;
constexpr uint8_t CANERR_PROT_TX = 0x80;
constexpr uint8_t CANERR_PROT_LOC_ACK = 0x19; // data[3]

// The frame an object stands for in a log: true for the objects above, with
// *frame set; false for every other object.
bool ObjectLogFrame(const uint8_t *object, TextFrame *frame);

// The driver's time stamp of an object that carries one (3/15, 3/23, 3/27).
bool ObjectTimeStamp(const uint8_t *object, uint32_t *stamp);

// A channel's name in a log: 1 to LOG_NAME_CHARS characters.
constexpr size_t LOG_NAME_CHARS = 15;

// The longest line, terminator included.
constexpr size_t LOG_LINE_SIZE = 1 + 20 + 1 + 6 + 2 + LOG_NAME_CHARS + 1 + FRAME_TEXT_SIZE + 1;

// Writes the line of a frame at timeUs (microseconds since 1970) into out
// (LOG_LINE_SIZE bytes) and returns its length, line feed included.
size_t FormatLogLine(uint64_t timeUs, const char *name, const TextFrame *frame, char *out);
