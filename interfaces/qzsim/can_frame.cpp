#include "interfaces/qzsim/can_frame.h"

#include <array>
#include <bit>

namespace qzsim {

namespace {

// The stuffed part of a frame (at most 118 bits) packed most significant bit
// first: bit i of the string is bit 63 - i % 64 of word i / 64.
struct PackedBits {
  uint64_t word[2] = {0, 0};
  unsigned count = 0;

  void Put(uint64_t value, unsigned width) {  // 1 <= width <= 32
    value &= (uint64_t(1) << width) - 1;
    unsigned at = count % 64;
    unsigned room = 64 - at;
    if (width <= room) {
      word[count / 64] |= value << (room - width);
    } else {
      word[0] |= value >> (width - room);
      word[1] |= value << (64 - (width - room));
    }
    count += width;
  }

  // The 64 bits from bit i on, zeros past the end.
  uint64_t Window(unsigned i) const {
    if (i == 0)
      return word[0];
    if (i < 64)
      return word[0] << i | word[1] >> (64 - i);
    return word[1] << (i - 64);
  }
};

// CRC-15 of CAN, polynomial 0x4599, register 0 at the start of frame.
constexpr uint32_t CRC_POLY = 0x4599;
constexpr uint32_t CRC_MASK = 0x7FFF;

constexpr uint32_t CrcBit(uint32_t crc, uint32_t bit) {
  uint32_t next = bit ^ ((crc >> 14) & 1);
  crc = (crc << 1) & CRC_MASK;
  return next ? crc ^ CRC_POLY : crc;
}

// The register after eight zero bits, for each value of its top eight bits.
constexpr std::array<uint16_t, 256> CrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t top = 0; top < 256; ++top) {
    uint32_t crc = top << 7;
    for (int i = 0; i < 8; ++i)
      crc = CrcBit(crc, 0);
    table[top] = uint16_t(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> CRC_TABLE = CrcTable();

uint32_t Crc(const PackedBits &s) {
  uint32_t crc = 0;
  unsigned i = 0;
  for (; i < s.count % 8; ++i)
    crc = CrcBit(crc, uint32_t(s.Window(i) >> 63));
  for (; i < s.count; i += 8) {
    uint32_t byte = uint32_t(s.Window(i) >> 56);
    crc = ((crc << 8) & CRC_MASK) ^ CRC_TABLE[((crc >> 7) ^ byte) & 0xFF];
  }
  return crc;
}

// After five equal bits the transmitter inserts one of the opposite value,
// which itself starts the next run. Walks the string run by run.
unsigned StuffBits(const PackedBits &s) {
  unsigned stuff = 0;
  uint64_t last = s.word[0] >> 63;
  unsigned run = 1;
  for (unsigned i = 1; i < s.count;) {
    uint64_t window = s.Window(i);
    uint64_t differs = last ? ~window : window;
    unsigned same = unsigned(std::countl_zero(differs));
    if (same > s.count - i)
      same = s.count - i;
    if (run + same >= 5) {  // the fifth equal bit, then a stuff bit
      i += 5 - run;
      ++stuff;
      last ^= 1;
      run = 1;
      continue;
    }
    i += same;
    if (i < s.count) {  // the bit that ends the run starts the next one
      last ^= 1;
      run = 1;
      ++i;
    }
  }
  return stuff;
}

}  // namespace

unsigned FrameBits(const CanFrame &frame) {
  // Start of frame to the end of the CRC sequence: the part that is stuffed.
  PackedBits s;
  s.Put(0, 1);  // start of frame
  uint32_t rtr = frame.remote ? 1 : 0;
  if (frame.extended) {
    s.Put(frame.id >> 18, 11);
    s.Put(1, 1);  // SRR
    s.Put(1, 1);  // IDE
    s.Put(frame.id & 0x3FFFF, 18);
    s.Put(rtr, 1);
    s.Put(0, 2);  // r1, r0
  } else {
    s.Put(frame.id, 11);
    s.Put(rtr, 1);
    s.Put(0, 1);  // IDE
    s.Put(0, 1);  // r0
  }
  s.Put(frame.dlc, 4);
  for (unsigned i = 0; i < FrameDataBytes(&frame); ++i)
    s.Put(frame.data[i], 8);
  s.Put(Crc(s), 15);

  // CRC delimiter, ACK slot and delimiter, end of frame, interframe space.
  constexpr unsigned TAIL_BITS = 1 + 2 + 7 + 3;
  return s.count + StuffBits(s) + TAIL_BITS;
}

uint64_t ArbitrationKey(const CanFrame &frame) {
  // Base identifier, then RTR (standard) or SRR (extended), IDE, the
  // identifier extension and the extended frame's RTR.
  uint64_t rtr = frame.remote ? 1 : 0;
  if (frame.extended)
    return uint64_t(frame.id >> 18) << 21 | 1u << 20 | 1u << 19 |
           uint64_t(frame.id & 0x3FFFF) << 1 | rtr;
  return uint64_t(frame.id & 0x7FF) << 21 | rtr << 20;
}

}  // namespace qzsim
