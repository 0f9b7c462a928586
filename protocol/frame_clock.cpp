#include "protocol/frame_clock.h"

#include <chrono>

namespace {

// A channel's first stamp this far from the driver's zero counts from a zero
// of its own.
constexpr int64_t ELSEWHERE_US = 600 * 1000000; // ten minutes

// Floor division, also for a host clock before the origin.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The stamp's ticks since originUs: of the counts it can stand for (it wraps
// at 32 bits), the one nearest the host clock.
int64_t Unwrap(uint32_t stamp, int64_t unit, int64_t originUs, int64_t hostUs) {
  int64_t expected = FloorDiv(hostUs - originUs, unit);
  return expected + static_cast<int32_t>(stamp - static_cast<uint32_t>(expected));
}

// The channel's first stamped object since the open sets its origin: the
// driver's zero, fixed now if no stamp has fixed it yet.
void FirstStamp(FrameClock *clock, FrameClockChannel *c, uint32_t stamp, int64_t unit,
                int64_t hostUs) {
  // The zero if this object was taken the moment it happened: the latest it
  // can be.
  int64_t latest = hostUs - Unwrap(stamp, unit, clock->openedUs, hostUs) * unit;
  if (!clock->zeroFixed && latest - clock->openedUs <= ELSEWHERE_US) {
    clock->zeroUs = latest < clock->openedUs ? latest : clock->openedUs;
    clock->zeroFixed = true;
  }
  bool apart = !clock->zeroFixed || latest - clock->zeroUs > ELSEWHERE_US ||
               clock->zeroUs - latest > ELSEWHERE_US;
  c->originUs = apart ? latest : clock->zeroUs;
}

} // namespace

int64_t FrameClockWallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void FrameClockOpen(FrameClock *clock, int64_t openedUs) {
  clock->openedUs = openedUs;
  clock->zeroFixed = false;
  clock->zeroUs = openedUs;
  for (FrameClockChannel &c : clock->channel) {
    c.resolutionUs = DEFAULT_TIME_STAMP_RES_US;
    c.stamped = false;
    c.originUs = openedUs;
  }
}

void FrameClockResolution(FrameClock *clock, unsigned channel, uint32_t resolutionUs) {
  if (channel < CHANNEL_COUNT && resolutionUs != 0)
    clock->channel[channel].resolutionUs = resolutionUs;
}

int64_t FrameClockTime(FrameClock *clock, unsigned channel, bool hasStamp, uint32_t stamp,
                       int64_t hostUs) {
  if (channel >= CHANNEL_COUNT)
    return hostUs;
  FrameClockChannel *c = &clock->channel[channel];
  int64_t t;
  if (hasStamp) {
    int64_t unit = c->resolutionUs != 0 ? c->resolutionUs : 1;
    if (!c->stamped)
      FirstStamp(clock, c, stamp, unit, hostUs);
    c->stamped = true;
    t = c->originUs + Unwrap(stamp, unit, c->originUs, hostUs) * unit;
  } else if (c->stamped && c->any) {
    t = c->lastUs;
  } else {
    t = hostUs;
  }
  if (c->any && t < c->lastUs)
    t = c->lastUs;
  c->any = true;
  c->lastUs = t;
  return t;
}
