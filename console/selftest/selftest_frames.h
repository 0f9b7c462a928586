// What the self-test sends (console/selftest/selftest.h), and its delay histogram.
//
// Each direction (named by its sending channel) sends one sequence: first
// the pattern, then the load frames. Frame k of a direction is a pure
// function of k, so the receiving side knows what comes next without a copy
// of what was sent.
//
// The pattern: for each identifier of standard 0, 1, 7FF and extended 800,
// 1FFFFFFF, for each length 0 to 8 a data frame of each kind (all bytes 00,
// all FF, 55 AA alternating, a running counter) and a remote frame.
//
// The load frames: extended identifier 2k + sending channel with 8 data
// bytes, k little-endian and its complement. The identifiers of both
// directions climb together, so that where both have a frame waiting the one
// behind wins the arbitration and the directions share the bus evenly.
#pragma once
#include <cstdint>

#include "protocol/objects.h"

constexpr unsigned SELFTEST_PATTERN_FRAMES = 5 * 9 * 5;

// Frame k of the direction that channel sends.
void SelftestFrame(uint8_t channel, uint64_t k, CanFrame *frame);

// A histogram of signed microseconds, to within 1/64 of the value.
constexpr unsigned DELAY_BUCKETS = 128 + 64 * 34;
struct DelayHistogram {
  uint64_t count;
  uint32_t positive[DELAY_BUCKETS];
  uint32_t negative[DELAY_BUCKETS];
};
void DelayAdd(DelayHistogram *h, int64_t us);
// The value below which the fraction q of the samples lie (q 0.5: the
// median), to within its bucket; 0 without samples.
int64_t DelayQuantile(const DelayHistogram *h, double q);
