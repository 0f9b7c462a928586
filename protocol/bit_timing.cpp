#include "protocol/bit_timing.h"

BitTiming DecodeBtr(uint8_t btr0, uint8_t btr1, uint32_t clockHz) {
  BitTiming t;
  t.brp = (btr0 & 0x3Fu) + 1;
  t.sjw = ((btr0 >> 6) & 3u) + 1;
  t.tseg1 = (btr1 & 0x0Fu) + 1;
  t.tseg2 = ((btr1 >> 4) & 7u) + 1;
  t.tripleSample = (btr1 & 0x80) != 0;
  t.quanta = 1 + t.tseg1 + t.tseg2;
  t.cyclesPerBit = 2 * t.brp * t.quanta;
  t.bitrate = uint32_t((uint64_t(clockHz) + t.cyclesPerBit / 2) / t.cyclesPerBit);
  t.samplePoint = ((1 + t.tseg1) * 1000 + t.quanta / 2) / t.quanta;
  return t;
}
