#include "console/handle_object.h"

#include "console/bus_rate.h"
#include "console/confirm_wait.h"
#include "console/filter.h"
#include "console/log.h"
#include "console/selftest.h"
#include "console/stats.h"
#include "display/display.h"
#include "display/log_line.h"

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
  BusRateObject(object);
  ConfirmWaitObject(object);
  if (StatsOn())
    StatsObject(object);
  // The self-test's frames are checked, not shown.
  bool shown = !SelftestOn() || SelftestObject(object);
  if ((FilterOn() || LogOn()) && !Record(object))
    return;
  if (shown)
    DisplayObject(object);
}

bool Recording() { return LogOn(); }

void RecordObject(const ObjectBuffer object) {
  if (LogOn())
    Record(object);
}
