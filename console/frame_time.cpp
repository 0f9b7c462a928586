/*
 * Gives each object one wall-clock time from a single shared FrameClock, but only after
 * FrameTimeUse has been called. The clock is opened at run begin from the current wall time, and
 * opened again once the driver answers its open, from the time the driver took the request. Set-up
 * answers set each channel's stamp resolution. Each logged object's time is kept for
 * FrameTimeOfLast.
 */
#include "console/frame_time.h"

#include "driver/exchanges.h"
#include "protocol/frame_clock.h"
#include "protocol/objects.h"

namespace {

bool g_used;
FrameClock g_clock;
int64_t g_last;

// The run begins; then the driver has answered its open: its stamps count
// from when it took the request.
void RunBegin(const RunConfig *, ErrorText) {
  if (g_used)
    FrameClockOpen(&g_clock, FrameTimeNowUs());
}

void DriverOpened() {
  if (g_used)
    FrameClockOpen(&g_clock, DriverOpenTakenUs());
}

bool Object(FeatureObject *object) {
  FrameTimeObject(object);
  return true;
}

void Record(FeatureObject *object) { FrameTimeObject(object); }

} // namespace

void FrameTimeUse() { g_used = true; }

int64_t FrameTimeNowUs() { return FrameClockWallUs(); }

void FrameTimeObject(const FeatureObject *object) {
  // Objects outside the CANL2 group carry CHANNEL_COUNT as their channel, so they are never timed.
  if (!g_used || object->channel >= CHANNEL_COUNT)
    return;
  if (object->oid == OID_CANL2_SETUP_ANSWER) {
    FrameClockResolution(&g_clock, object->channel, GetU16(object->object + SA_TIME_STAMP_RES));
    return;
  }
  if (object->logged)
    g_last = FrameClockTime(&g_clock, object->channel, object->stamped, object->stamp,
                            FrameTimeNowUs());
}

int64_t FrameTimeOfLast() { return g_last; }

const Feature FRAME_TIME_FEATURE = {.name = "frame time",
                                    .runBegin = RunBegin,
                                    .driverOpened = DriverOpened,
                                    .object = Object,
                                    .record = Record};
