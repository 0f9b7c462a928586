// The bit timing that a set-up request carries in BTR0/BTR1, the bus timing
// registers of an SJA1000 CAN controller, decoded once for every user:
//
//   BTR0 = SJW-1 (bits 6-7) | BRP-1 (bits 0-5)
//   BTR1 = SAM (bit 7) | TSEG2-1 (bits 4-6) | TSEG1-1 (bits 0-3)
//
// A time quantum is 2 * BRP cycles of the controller clock; a bit is
// 1 + TSEG1 + TSEG2 quanta (the synchronisation segment and the two phase
// segments) and is sampled after 1 + TSEG1 of them. SJW and SAM do not change
// the rate.
#pragma once
#include <cstdint>

// The clock that the BTR0/BTR1 values of a set-up request refer to: an
// SJA1000 with a 16 MHz crystal.
constexpr uint32_t SJA1000_CLOCK_HZ = 16000000;

struct BitTiming {
  uint32_t brp;          // prescaler, 1-64
  uint32_t sjw;          // synchronisation jump width, 1-4 quanta
  uint32_t tseg1;        // 1-16 quanta
  uint32_t tseg2;        // 1-8 quanta
  bool tripleSample;     // BTR1 bit 7
  uint32_t quanta;       // per bit: 1 + tseg1 + tseg2
  uint32_t cyclesPerBit; // controller clock cycles per bit: 2 * brp * quanta
  uint32_t bitrate;      // bit/s, rounded to the nearest
  uint32_t samplePoint;  // tenths of a percent (875 = 87.5 %), rounded
};

BitTiming DecodeBtr(uint8_t btr0, uint8_t btr1, uint32_t clockHz = SJA1000_CLOCK_HZ);
// At 16 MHz: 00 14 is 1000000 bit/s sampled at 75.0 %; 00 1c 500000 bit/s at
// 87.5 %; c3 49 125000 bit/s at 68.8 % (11 of 16 quanta) with SJW 4; 31 1c
// 10000 bit/s. At 8 MHz 00 14 is 500000 bit/s.

// The BTR0/BTR1 that give a bit rate at 16 MHz exactly; false when no setting
// does (83333 bit/s, 0, above 1 Mbit/s). Of the settings with 8 to 25 quanta
// (BRP 1-64, TSEG1 1-16, TSEG2 2-8: two quanta at least after the sample
// point, the controller's processing time), the one sampled nearest 87.5 %
// (CiA 301), the most quanta among equals; SJW 1, one sample. So the rates
// of --help's table get its values: 1000 kbit/s 00 14 (75 %), 800 kbit/s 00
// 16 (80 %), 500 kbit/s divided by 1 to 64 16 quanta at 87.5 % (BTR1 1c);
// 40 kbit/s gets 09 2f, 20 quanta sampled at 85 %.
bool BtrFromBitrate(uint32_t bitrate, uint8_t *btr0, uint8_t *btr1);

// The rates BtrFromBitrate gives settings for that lie nearest a rate it
// gives none for: the highest below it and the lowest above it, 0 where there
// is none (5000 bit/s is the lowest, 1000000 the highest). For 83333 bit/s
// 80000 and 100000.
void NearestBitrates(uint32_t bitrate, uint32_t *below, uint32_t *above);
