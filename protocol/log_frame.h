// The frame an object of the driver stands for in a log, in SocketCAN's
// terms: the program's log lines (display/log_line.h) and every other user
// that hands frames on as the Linux CAN tools see them take it from here.
//
// Received frames (3/25, 3/27) and transmit confirmations (3/21, 3/23) are
// frames as they are; controller status events (3/13, 3/15) and receiver
// overflows (3/19) are SocketCAN error frames (CANID_ERR_FLAG with the classes
// of linux/can/error.h, eight data bytes):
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

#include "protocol/objects.h"

constexpr uint32_t CANID_EFF_FLAG = 0x80000000u; // extended frame
constexpr uint32_t CANID_RTR_FLAG = 0x40000000u; // remote frame
constexpr uint32_t CANID_ERR_FLAG = 0x20000000u; // error frame
constexpr uint32_t CANID_SFF_MASK = 0x000007FFu;
constexpr uint32_t CANID_EFF_MASK = 0x1FFFFFFFu;
constexpr uint32_t CANID_ERR_MASK = 0x1FFFFFFFu;
constexpr uint8_t CAN_ERR_DLC = 8; // an error frame always carries 8 bytes

// A frame as the Linux tools see it: canId with the flags above, len the
// data length (for a remote frame the length it asks for).
struct TextFrame {
  uint32_t canId;
  uint8_t len; // 0..8
  uint8_t data[8];
};

// The frame of a frame object's fields (protocol/objects.h), and back. A
// data length code above 8 is 8 here.
void TextFrameFromCanFrame(const CanFrame *can, TextFrame *frame);
// False for a frame the object protocol cannot carry (an error frame).
bool CanFrameFromTextFrame(const TextFrame *frame, CanFrame *can);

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
