// The record feature: --log with its --filter, as one row of the feature
// table. A frame the filter refuses is neither recorded nor shown.
#include "console/frame_time.h"
#include "console/handle_object.h"
#include "console/record/filter.h"
#include "console/record/log.h"

namespace {

// Records the object unless the filter refuses it; returns whether it goes
// on to the display.
bool Record(FeatureObject *view) {
  if (view->logged && !FilterPasses(&view->logFrame))
    return false;
  LogObject(view->object, view->logged ? &view->logFrame : nullptr, FrameTimeOfLast());
  return true;
}

// A receiver overflow of the interface, whatever the filter says of its
// error frame: frames were lost before the program.
void CountOverflow(const FeatureObject *view) {
  if (view->oid == OID_CANL2_RECEIVER_OVERFLOW && view->channel < CHANNEL_COUNT)
    LogInterfaceOverflow(view->object);
}

bool Object(FeatureObject *view) {
  if (!(FilterOn() || LogOn()))
    return true;
  CountOverflow(view);
  return Record(view);
}

void RecordAfterInterrupt(FeatureObject *view) {
  if (!LogOn())
    return;
  CountOverflow(view);
  Record(view);
}

void Dropped(uint8_t channel, uint32_t count) {
  if (channel >= CHANNEL_COUNT)
    return;
  LogQueueDropped(channel, count);
  // The gap's mark: a receiver overflow of the channel, as the interface
  // reports one, where the objects went missing.
  const ObjectBuffer mark = {4, GID_CANL2, OID_CANL2_RECEIVER_OVERFLOW, channel};
  if (LogOn()) {
    FeatureObject view;
    DecodeObject(mark, &view);
    FrameTimeObject(&view);
    Record(&view);
  }
}

int64_t DueUs(ErrorText) { return DueMsToUs(LogDue()); }

const OptionSpec OPTIONS[] = {
    {"log", OPTION_VALUE_OPTIONAL, false, TakeLogOption},
    {"log-errors", OPTION_FLAG, false, TakeLogErrorsOption},
    {"log-direction", OPTION_FLAG, false, TakeLogDirectionOption},
    {"log-names", OPTION_VALUE_REQUIRED, false, TakeLogNamesOption},
    {"filter", OPTION_VALUE_REQUIRED, false, TakeFilterOption},
};

} // namespace

const Feature RECORD_FEATURE = {
    .name = "log",
    .options = OPTIONS,
    .optionCount = sizeof OPTIONS / sizeof OPTIONS[0],
    .check = CheckLogOptions,
    .takesStandardOutput = LogTakesStandardOutput,
    .runBegin = LogRunBegin,
    .object = Object,
    .recording = LogOn,
    .record = RecordAfterInterrupt,
    .dropped = Dropped,
    .dueUs = DueUs,
    .failed = LogFailed,
    .runEnd = LogRunEnd,
};
