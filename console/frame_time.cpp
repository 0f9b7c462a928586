#include "console/frame_time.h"

#include <chrono>

#include "protocol/log_clock.h"
#include "protocol/log_frame.h"
#include "protocol/objects.h"

namespace {

bool g_used;
LogClock g_clock[CHANNEL_COUNT];
int64_t g_last;

bool IsFrame(uint8_t oid) {
  return oid == OID_CANL2_RX_FRAME || oid == OID_CANL2_RX_FRAME_TS ||
         oid == OID_CANL2_TX_CONFIRM || oid == OID_CANL2_TX_CONFIRM_TS;
}

void OpenClocks() {
  int64_t now = FrameTimeNowUs();
  for (LogClock &clock : g_clock)
    LogClockOpen(&clock, now, DEFAULT_TIME_STAMP_RES_US);
}

} // namespace

void FrameTimeUse() { g_used = true; }

int64_t FrameTimeNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void FrameTimeRunBegin() {
  if (g_used)
    OpenClocks();
}

void FrameTimeDriverOpened() {
  if (g_used)
    OpenClocks();
}

void FrameTimeObject(const uint8_t *object) {
  if (!g_used || object[OBJ_GID] != GID_CANL2 || object[CH_CHANNEL] >= CHANNEL_COUNT)
    return;
  LogClock *clock = &g_clock[object[CH_CHANNEL]];
  if (object[OBJ_OID] == OID_CANL2_SETUP_ANSWER) {
    LogClockResolution(clock, GetU16(object + SA_TIME_STAMP_RES));
    return;
  }
  if (!IsFrame(object[OBJ_OID]))
    return;
  uint32_t stamp = 0;
  bool stamped = ObjectTimeStamp(object, &stamp);
  g_last = LogClockTime(clock, stamped, stamp, FrameTimeNowUs());
  if (stamped)
    LogClockShareZero(g_clock, CHANNEL_COUNT);
}

int64_t FrameTimeOfLast() { return g_last; }

namespace {

void RunBegin(const RunConfig *, ErrorText) { FrameTimeRunBegin(); }

bool Object(FeatureObject *object) {
  FrameTimeObject(object->object);
  return true;
}

} // namespace

const Feature FRAME_TIME_FEATURE = {.name = "frame time",
                                    .runBegin = RunBegin,
                                    .driverOpened = FrameTimeDriverOpened,
                                    .object = Object};
