/*
 * Times each log line per channel, with all state in that channel's LogClock. LogClockOpen resets
 * the per-run fields but keeps lastUs. LogClockTime is then called once per line, in arrival
 * order, and may pull originUs back. LogClockShareZero spreads the earliest such zero to every
 * channel that counts from the open.
 */
#include "protocol/log_clock.h"

#include <cstdint>

namespace {

constexpr int64_t BEHIND_LIMIT_US = 600 * 1000000; // ten minutes

// Floor division, also for a host clock before the origin.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

void LogClockOpen(LogClock *clock, int64_t originUs, uint32_t resolutionUs) {
  clock->originUs = originUs;
  clock->resolutionUs = resolutionUs;
  clock->stamped = false;
  clock->ownZero = false;
}

void LogClockResolution(LogClock *clock, uint32_t resolutionUs) {
  if (resolutionUs != 0)
    clock->resolutionUs = resolutionUs;
}

int64_t LogClockTime(LogClock *clock, bool hasStamp, uint32_t stamp, int64_t hostUs) {
  int64_t t;
  if (hasStamp) {
    int64_t unit = clock->resolutionUs != 0 ? clock->resolutionUs : 1;
    int64_t expected = FloorDiv(hostUs - clock->originUs, unit);
    // The signed 32-bit difference picks the count within 2^31 ticks of the expected one. With
    // expected 0x100000005 and stamp 3, the difference is -2, so ticks is expected - 2.
    int64_t ticks = expected + static_cast<int32_t>(stamp - static_cast<uint32_t>(expected));
    t = clock->originUs + ticks * unit;
    if (!clock->stamped && t < hostUs - BEHIND_LIMIT_US) {
      // Anchoring maps this first stamp exactly to hostUs. ownZero keeps LogClockShareZero from
      // moving it later.
      clock->originUs = hostUs - static_cast<int64_t>(stamp) * unit;
      clock->ownZero = true;
      t = hostUs;
    } else if (t > hostUs) {
      // Moving the zero back by the overshoot makes this line exactly hostUs, and every later
      // stamp of the channel shifts with it.
      clock->originUs -= t - hostUs;
      t = hostUs;
    }
    clock->stamped = true;
  } else if (clock->stamped && clock->any) {
    t = clock->lastUs;
  } else {
    t = hostUs;
  }
  if (clock->any && t < clock->lastUs)
    t = clock->lastUs;
  clock->any = true;
  clock->lastUs = t;
  return t;
}

void LogClockShareZero(LogClock *clocks, unsigned count) {
  // Only channels counting from the open take part, and the earliest origin wins. If every channel
  // has its own zero, nothing is written.
  int64_t zero = INT64_MAX;
  for (unsigned i = 0; i < count; ++i)
    if (!clocks[i].ownZero && clocks[i].originUs < zero)
      zero = clocks[i].originUs;
  for (unsigned i = 0; i < count; ++i)
    if (!clocks[i].ownZero)
      clocks[i].originUs = zero;
}
