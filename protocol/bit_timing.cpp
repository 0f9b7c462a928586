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

namespace {

// BtrFromBitrate's range: a quantum of 1 to 64 BRP, a bit of 8 to 25 quanta.
constexpr uint32_t QUANTUM_HZ = SJA1000_CLOCK_HZ / 2; // a quantum of BRP 1
constexpr uint32_t MIN_QUANTA = 8, MAX_QUANTA = 25, MAX_BRP = 64;

} // namespace

bool BtrFromBitrate(uint32_t bitrate, uint8_t *btr0, uint8_t *btr1) {
  bool found = false;
  uint32_t bestQuanta = 0, bestTseg1 = 0, bestBrp = 0;
  // How far the sample point (1 + tseg1) / quanta lies from 7/8, times 8 * quanta.
  auto distance = [](uint32_t tseg1, uint32_t quanta) {
    int64_t d = 8 * int64_t(1 + tseg1) - 7 * int64_t(quanta);
    return uint64_t(d < 0 ? -d : d);
  };
  for (uint32_t quanta = MAX_QUANTA; bitrate != 0 && quanta >= MIN_QUANTA; --quanta) {
    uint64_t cycles = uint64_t(bitrate) * quanta;
    if (QUANTUM_HZ % cycles != 0 || QUANTUM_HZ / cycles < 1 || QUANTUM_HZ / cycles > MAX_BRP)
      continue;
    for (uint32_t tseg2 = 2; tseg2 <= 8; ++tseg2) {
      uint32_t tseg1 = quanta - 1 - tseg2;
      if (tseg1 < 1 || tseg1 > 16)
        continue;
      // Strictly nearer only: among equals the most quanta, found first, stay.
      if (found && distance(tseg1, quanta) * bestQuanta >= distance(bestTseg1, bestQuanta) * quanta)
        continue;
      found = true;
      bestQuanta = quanta;
      bestTseg1 = tseg1;
      bestBrp = uint32_t(QUANTUM_HZ / cycles);
    }
  }
  if (!found)
    return false;
  uint32_t tseg2 = bestQuanta - 1 - bestTseg1;
  *btr0 = uint8_t(bestBrp - 1);
  *btr1 = uint8_t((tseg2 - 1) << 4 | (bestTseg1 - 1));
  return true;
}

void NearestBitrates(uint32_t bitrate, uint32_t *below, uint32_t *above) {
  *below = 0;
  *above = 0;
  // Every split of such a bit into segments is allowed, so the rates are
  // those the clock divides into exactly.
  for (uint32_t brp = 1; brp <= MAX_BRP; ++brp)
    for (uint32_t quanta = MIN_QUANTA; quanta <= MAX_QUANTA; ++quanta) {
      if (QUANTUM_HZ % (brp * quanta) != 0)
        continue;
      uint32_t rate = QUANTUM_HZ / (brp * quanta);
      if (rate < bitrate && rate > *below)
        *below = rate;
      if (rate > bitrate && (*above == 0 || rate < *above))
        *above = rate;
    }
}
