#include "protocol/frame_bits.h"

#include <bit>

namespace {

// The stuffed part of a frame (at most 118 bits) packed most significant bit
// first: bit i of the string is bit 63 - i % 64 of word i / 64.
struct PackedBits {
  uint64_t word[2];
  unsigned count;
};

void Put(PackedBits *s, uint64_t value, unsigned width) { // 1 <= width <= 32
  value &= (uint64_t(1) << width) - 1;
  unsigned at = s->count % 64;
  unsigned room = 64 - at;
  if (width <= room) {
    s->word[s->count / 64] |= value << (room - width);
  } else {
    s->word[0] |= value >> (width - room);
    s->word[1] |= value << (64 - (width - room));
  }
  s->count += width;
}

// The 64 bits from bit i on, zeros past the end.
uint64_t Window(const PackedBits *s, unsigned i) {
  if (i == 0)
    return s->word[0];
  if (i < 64)
    return s->word[0] << i | s->word[1] >> (64 - i);
  return s->word[1] << (i - 64);
}

// CRC-15 of CAN, polynomial 0x4599, register 0 at the start of frame.
constexpr uint32_t CRC_POLY = 0x4599;
constexpr uint32_t CRC_MASK = 0x7FFF;

constexpr uint32_t CrcBit(uint32_t crc, uint32_t bit) {
  uint32_t next = bit ^ ((crc >> 14) & 1);
  crc = (crc << 1) & CRC_MASK;
  return next ? crc ^ CRC_POLY : crc;
}

// The register after eight zero bits, for each value of its top eight bits.
struct CrcTable {
  uint16_t entry[256];
};
constexpr CrcTable MakeCrcTable() {
  CrcTable table{};
  for (uint32_t top = 0; top < 256; ++top) {
    uint32_t crc = top << 7;
    for (int i = 0; i < 8; ++i)
      crc = CrcBit(crc, 0);
    table.entry[top] = uint16_t(crc);
  }
  return table;
}
constexpr CrcTable CRC_TABLE = MakeCrcTable();

uint32_t Crc(const PackedBits *s) {
  uint32_t crc = 0;
  unsigned i = 0;
  for (; i < s->count % 8; ++i)
    crc = CrcBit(crc, uint32_t(Window(s, i) >> 63));
  for (; i < s->count; i += 8) {
    uint32_t byte = uint32_t(Window(s, i) >> 56);
    crc = ((crc << 8) & CRC_MASK) ^ CRC_TABLE.entry[((crc >> 7) ^ byte) & 0xFF];
  }
  return crc;
}

// After five equal bits the transmitter inserts one of the opposite value,
// which itself starts the next run. Walks the string run by run.
unsigned StuffBits(const PackedBits *s) {
  unsigned stuff = 0;
  uint64_t last = s->word[0] >> 63;
  unsigned run = 1;
  for (unsigned i = 1; i < s->count;) {
    uint64_t window = Window(s, i);
    uint64_t differs = last ? ~window : window;
    unsigned same = unsigned(std::countl_zero(differs));
    if (same > s->count - i)
      same = s->count - i;
    if (run + same >= 5) { // the fifth equal bit, then a stuff bit
      i += 5 - run;
      ++stuff;
      last ^= 1;
      run = 1;
      continue;
    }
    i += same;
    if (i < s->count) { // the bit that ends the run starts the next one
      last ^= 1;
      run = 1;
      ++i;
    }
  }
  return stuff;
}

} // namespace

unsigned CanFrameBits(const CanFrame *frame) {
  // Start of frame to the end of the CRC sequence: the part that is stuffed.
  PackedBits s = {{0, 0}, 0};
  Put(&s, 0, 1); // start of frame
  uint32_t rtr = frame->remote ? 1 : 0;
  if (frame->extended) {
    Put(&s, frame->id >> 18, 11);
    Put(&s, 1, 1); // SRR
    Put(&s, 1, 1); // IDE
    Put(&s, frame->id & 0x3FFFF, 18);
    Put(&s, rtr, 1);
    Put(&s, 0, 2); // r1, r0
  } else {
    Put(&s, frame->id, 11);
    Put(&s, rtr, 1);
    Put(&s, 0, 1); // IDE
    Put(&s, 0, 1); // r0
  }
  Put(&s, frame->dlc, 4);
  for (unsigned i = 0; i < FrameDataBytes(frame); ++i)
    Put(&s, frame->data[i], 8);
  Put(&s, Crc(&s), 15);

  // CRC delimiter, ACK slot and delimiter, end of frame, interframe space.
  constexpr unsigned TAIL_BITS = 1 + 2 + 7 + 3;
  return s.count + StuffBits(&s) + TAIL_BITS;
}
