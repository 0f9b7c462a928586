// CAN frames on qzsim's simulated bus: the length of a frame on the wire
// (CanFrameBits, protocol/frame_bits.h, which the program's bus load counts
// with too) and the arbitration order. The frame itself is the codec's
// CanFrame (protocol/objects.h); the channels' bit timing is read with
// DecodeBtr (protocol/bit_timing.h).
#pragma once
#include <cstdint>

#include "protocol/bit_timing.h"
#include "protocol/frame_bits.h"
#include "protocol/objects.h"

namespace qzsim {

// The simulated interface has two channels, 0 and 1, on one bus segment.
constexpr unsigned CHANNELS = CHANNEL_COUNT;
constexpr uint32_t CLOCK_KHZ = SJA1000_CLOCK_HZ / 1000;  // the controllers' clock

// Bits the frame occupies on the bus from start of frame to the end of the
// interframe space, stuff bits included.
inline unsigned FrameBits(const CanFrame &frame) { return CanFrameBits(&frame); }

// Arbitration order: of two frames starting together the one with the lower
// key wins the bus, as a dominant bit beats a recessive one.
uint64_t ArbitrationKey(const CanFrame &frame);

}  // namespace qzsim
