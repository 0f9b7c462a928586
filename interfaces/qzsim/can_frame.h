// CAN frames as qzsim puts them on its simulated bus: conversion from and to
// the frame layout of the driver objects, the length of a frame on the wire
// and the SJA1000 bit timing.
#pragma once
#include <cstdint>

namespace qzsim {

struct CanFrame {
  bool extended = false;
  bool remote = false;
  uint32_t id = 0;     // 11 or 29 bits
  uint8_t dlc = 0;     // data length code 0-15; more than 8 carries 8 bytes
  uint8_t data[8] = {};
};

// Number of data bytes the frame carries on the wire.
unsigned DataBytes(const CanFrame &frame);

// Reads bytes 5-17 of a frame object (frame information, identifier, data).
CanFrame FrameFromObject(const uint8_t *object);

// Writes bytes 4-17 of a frame object: byte 4 zero, the frame information
// with bits 4-5 clear, the identifier in its left-aligned form and the data
// bytes the frame carries, the rest of the data field zero.
void FrameToObject(const CanFrame &frame, uint8_t *object);

// Bits the frame occupies on the bus from start of frame to the end of the
// interframe space, stuff bits included (computed from the actual bit
// pattern, CRC included).
unsigned FrameBits(const CanFrame &frame);

// Arbitration order: of two frames starting together the one with the lower
// key wins the bus, as a dominant bit beats a recessive one.
uint64_t ArbitrationKey(const CanFrame &frame);

// Controller clock cycles per bit for the SJA1000 bus timing registers:
// BRP = (BTR0 & 0x3F) + 1, TSEG1 = (BTR1 & 0x0F) + 1, TSEG2 = ((BTR1 >> 4) & 7) + 1,
// one time quantum = 2 * BRP clock cycles, one bit = 1 + TSEG1 + TSEG2 quanta.
uint32_t BitCycles(uint8_t btr0, uint8_t btr1);

}  // namespace qzsim
