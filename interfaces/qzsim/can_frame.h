// CAN frames on qzsim's simulated bus: the length of a frame on the wire, the
// arbitration order and the SJA1000 bit timing of the channels' controllers.
// The frame itself is the codec's CanFrame (protocol/objects.h).
#pragma once
#include <cstdint>

#include "protocol/objects.h"

namespace qzsim {

// The simulated interface has two channels, 0 and 1, on one bus segment.
constexpr unsigned CHANNELS = CHANNEL_COUNT;
constexpr uint32_t CLOCK_KHZ = 16000;  // the controllers' clock: SJA1000, 16 MHz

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
