// The bit rate of each channel set up, for the features that measure the bus
// (--stats, --selftest): the BTR0/BTR1 of the channel's set-up at its
// controller's clock. The clock is the one the channel information gives
// (DefChipClock); until it has come, or when the driver gives 0, the
// SJA1000's 16 MHz that the BTR0/BTR1 values are written for.
#pragma once
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"

// Its row of the feature table.
extern const Feature BUS_RATE_FEATURE;
#include "driver/error_text.h"

struct ChannelRate {
  uint32_t bitrate;  // bit/s
  uint32_t clockKhz; // the clock the rate is computed with
  bool clockGiven;   // the driver's channel information gave it
  uint8_t btr0, btr1;
};

// The run's channels and their BTR0/BTR1; the clocks forgotten.
void BusRateRunBegin(const RunConfig *config);

// Asks the driver for the channel information of every channel set up, as
// key 1 (2) does: the progress line, the answer shown when it comes.
void BusRateAskClocks(ErrorText text);

// An object taken from the driver: a ChannelInfo answer gives the clock.
void BusRateObject(const uint8_t *object);

ChannelRate RateOf(uint8_t channel);
