#include "console/handle_object.h"

#include "console/batch.h"
#include "console/bus_rate.h"
#include "console/confirm_wait.h"
#include "console/filter.h"
#include "console/frame_lines.h"
#include "console/frame_time.h"
#include "console/log.h"
#include "console/print.h"
#include "console/selftest.h"
#include "console/stats.h"
#include "console/view/view_run.h"
#include "display/display.h"
#include "display/log_line.h"
#include "platform/output.h"

namespace {

// Records the object unless the filter refuses it; returns whether it is to
// be shown.
bool Record(const ObjectBuffer object) {
  TextFrame frame;
  bool framed = ObjectLogFrame(object, &frame);
  if (framed && !FilterPasses(&frame))
    return false;
  LogObject(object, framed ? &frame : nullptr);
  return true;
}

} // namespace

void HandleObject(const ObjectBuffer object) {
  FrameTimeObject(object);
  BusRateObject(object);
  ConfirmWaitObject(object);
  if (StatsOn())
    StatsObject(object);
  // The self-test's frames are checked, not shown.
  bool shown = !SelftestOn() || SelftestObject(object);
  if ((FilterOn() || LogOn()) && !Record(object))
    return;
  if (shown && !ViewRunObject(object) && !FrameLinesObject(object))
    DisplayObject(object);
}

bool Recording() { return LogOn(); }

void RecordDropped(uint8_t channel, uint32_t count) {
  BatchNoteFailure();
  if (channel >= CHANNEL_COUNT)
    return;
  StatsQueueDropped(channel, count);
  LogQueueDropped(channel, count);
  // The gap's mark: a receiver overflow of the channel, as the interface
  // reports one, where the objects went missing.
  const ObjectBuffer mark = {4, GID_CANL2, OID_CANL2_RECEIVER_OVERFLOW, channel};
  if (LogOn())
    Record(mark);
}

void HandleDropped(uint8_t channel, uint32_t count) {
  RecordDropped(channel, count);
  ViewRunDropped(channel, count);
  static const char OVERFLOW_TEXT[] = "\napplication buffer overflow !!!\n";
  for (uint32_t i = 0; i < count; ++i)
    PrintText(OVERFLOW_TEXT);
}

void RecordObject(const ObjectBuffer object) {
  if (LogOn())
    Record(object);
}
