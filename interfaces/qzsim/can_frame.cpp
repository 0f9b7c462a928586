#include "interfaces/qzsim/can_frame.h"

namespace qzsim {

namespace {

struct BitString {
  uint8_t bits[128];
  unsigned count = 0;
  void Put(uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;)
      bits[count++] = (value >> i) & 1;
  }
};

}  // namespace

unsigned FrameBits(const CanFrame &frame) {
  // Start of frame to the end of the CRC sequence: the part that is stuffed.
  BitString s;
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

  uint32_t crc = 0;  // CRC-15, polynomial 0x4599
  for (unsigned i = 0; i < s.count; ++i) {
    uint32_t next = s.bits[i] ^ ((crc >> 14) & 1);
    crc = (crc << 1) & 0x7FFF;
    if (next)
      crc ^= 0x4599;
  }
  s.Put(crc, 15);

  // After five equal bits the transmitter inserts one of the opposite value,
  // which itself starts the next run.
  unsigned stuffBits = 0;
  unsigned run = 1;
  uint8_t last = s.bits[0];
  for (unsigned i = 1; i < s.count; ++i) {
    if (s.bits[i] == last) {
      if (++run == 5) {
        ++stuffBits;
        last = uint8_t(!last);
        run = 1;
      }
    } else {
      last = s.bits[i];
      run = 1;
    }
  }
  // CRC delimiter, ACK slot and delimiter, end of frame, interframe space.
  constexpr unsigned TAIL_BITS = 1 + 2 + 7 + 3;
  return s.count + stuffBits + TAIL_BITS;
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

uint32_t BitCycles(uint8_t btr0, uint8_t btr1) {
  uint32_t brp = (btr0 & 0x3F) + 1u;
  uint32_t tseg1 = (btr1 & 0x0F) + 1u;
  uint32_t tseg2 = ((btr1 >> 4) & 0x07) + 1u;
  return 2 * brp * (1 + tseg1 + tseg2);
}

}  // namespace qzsim
