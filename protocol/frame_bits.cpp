#include "protocol/frame_bits.h"

namespace {

// The stuffed part of a frame (at most 118 bits) packed most significant bit
// first: bit i of the string is bit 63 - i % 64 of word i / 64.
struct PackedBits {
  uint64_t word[2];
  unsigned count;
};

void Put(PackedBits *s, uint64_t value, unsigned width) { // 1 <= width <= 64
  if (width < 64)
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

// Bits 8j to 8j + 7 of the string.
uint32_t ByteAt(const PackedBits *s, unsigned j) {
  return uint32_t(s->word[j / 8] >> (56 - 8 * (j % 8))) & 0xFF;
}

uint32_t BitAt(const PackedBits *s, unsigned i) {
  return uint32_t(s->word[i / 64] >> (63 - i % 64)) & 1;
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

uint32_t CrcByte(uint32_t crc, uint32_t byte) {
  return ((crc << 8) & CRC_MASK) ^ CRC_TABLE.entry[((crc >> 7) ^ byte) & 0xFF];
}

// After five equal bits the transmitter inserts one of the opposite value,
// which itself starts the next run. The state between two bits: the last
// bit's value and the length of the run it ends (1-4; the fifth equal bit
// makes a stuff bit, after which the run is that bit, 1 long), as
// last * 4 + run - 1.
struct StuffStep {
  uint8_t stuff; // stuff bits so far
  uint8_t next;  // the state after them
};
struct StuffTable {
  StuffStep step[8][256];
};

constexpr StuffStep StuffBit(StuffStep at, uint32_t bit) {
  unsigned last = at.next >> 2, run = (at.next & 3u) + 1;
  run = bit == last ? run + 1 : 1;
  last = bit;
  if (run == 5) {
    ++at.stuff;
    last ^= 1;
    run = 1;
  }
  return {at.stuff, uint8_t(last << 2 | (run - 1))};
}

// Eight bits at a time, most significant first, from each state.
constexpr StuffTable MakeStuffTable() {
  StuffTable table{};
  for (unsigned state = 0; state < 8; ++state)
    for (unsigned byte = 0; byte < 256; ++byte) {
      StuffStep at{0, uint8_t(state)};
      for (int i = 7; i >= 0; --i)
        at = StuffBit(at, (byte >> i) & 1);
      table.step[state][byte] = at;
    }
  return table;
}
constexpr StuffTable STUFF_TABLE = MakeStuffTable();

// Before the start of frame, as if after a single 1: the start of frame (0)
// begins the first run.
constexpr uint8_t STUFF_START = 1 << 2;

} // namespace

unsigned CanFrameBits(const CanFrame *frame) {
  // Start of frame to the end of the data: a few wide writes rather than a
  // field at a time, since the statistics count every frame of a full bus.
  PackedBits s = {{0, 0}, 0};
  uint64_t rtr = frame->remote ? 1 : 0;
  if (frame->extended) {
    // start of frame 0, identifier bits 28-18, SRR 1, IDE 1, bits 17-0,
    // RTR, r1 0, r0 0, data length code
    uint64_t id = frame->id & 0x1FFFFFFF;
    Put(&s, (id >> 18) << 27 | 3u << 25 | (id & 0x3FFFF) << 7 | rtr << 6 | (frame->dlc & 0xFu),
        39);
  } else {
    // start of frame 0, identifier, RTR, IDE 0, r0 0, data length code
    Put(&s, (frame->id & 0x7FFu) << 7 | rtr << 6 | (frame->dlc & 0xFu), 19);
  }
  unsigned bytes = FrameDataBytes(frame);
  if (bytes != 0) {
    uint64_t data = 0;
    for (unsigned i = 0; i < bytes; ++i)
      data = data << 8 | frame->data[i];
    Put(&s, data, 8 * bytes);
  }

  // The CRC and the stuff bits of the whole bytes side by side (two chains
  // of table look-ups that do not wait for each other), then the CRC's
  // remaining bits, then the stuff bits of the rest with the CRC appended.
  uint32_t crc = 0;
  StuffStep at{0, STUFF_START};
  unsigned j = 0;
  for (; 8 * j + 8 <= s.count; ++j) {
    uint32_t byte = ByteAt(&s, j);
    crc = CrcByte(crc, byte);
    StuffStep next = STUFF_TABLE.step[at.next][byte];
    at = {uint8_t(at.stuff + next.stuff), next.next};
  }
  for (unsigned i = 8 * j; i < s.count; ++i)
    crc = CrcBit(crc, BitAt(&s, i));
  Put(&s, crc, 15);
  for (; 8 * j + 8 <= s.count; ++j) {
    StuffStep next = STUFF_TABLE.step[at.next][ByteAt(&s, j)];
    at = {uint8_t(at.stuff + next.stuff), next.next};
  }
  for (unsigned i = 8 * j; i < s.count; ++i)
    at = StuffBit(at, BitAt(&s, i));

  // CRC delimiter, ACK slot and delimiter, end of frame, interframe space.
  constexpr unsigned TAIL_BITS = 1 + 2 + 7 + 3;
  return s.count + at.stuff + TAIL_BITS;
}
