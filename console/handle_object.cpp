/*
 * Decodes each object once into a FeatureObject view and hands it to the feature table's rows in
 * order. HandleObject stops at the first row whose object hook returns false. RecordObject calls
 * every row's record hook and shows nothing. Dropped objects go to each row's dropped hook.
 * HandleDropped also prints one overflow line per lost object. The display is one of these rows,
 * and it shows an object only while its shown flag is still set.
 */
#include "console/handle_object.h"

#include "console/frame_lines.h"
#include "console/print.h"
#include "display/display.h"
#include "platform/output.h"

void DecodeObject(const uint8_t *object, FeatureObject *view) {
  view->object = object;
  view->gid = object[OBJ_GID];
  view->oid = object[OBJ_OID];
  // CHANNEL_COUNT means no channel: only CANL2 objects read a channel byte, and readers such as
  // FrameTimeObject ignore any channel at or above it.
  view->channel = CHANNEL_COUNT;
  view->isFrame = false;
  if (view->gid == GID_CANL2) {
    view->channel = object[CH_CHANNEL];
    switch (view->oid) {
    case OID_CANL2_TX_CONFIRM:
    case OID_CANL2_TX_CONFIRM_TS:
    case OID_CANL2_RX_FRAME:
    case OID_CANL2_RX_FRAME_TS:
      view->isFrame = true;
      DecodeFrame(object, &view->frame);
      break;
    default:
      break;
    }
  }
  // The log and stamp fields are filled for every group, not just frames; shown starts true so
  // that an earlier row can clear it and keep the display from showing the object.
  view->logged = ObjectLogFrame(object, &view->logFrame);
  view->stamped = ObjectTimeStamp(object, &view->stamp);
  view->shown = true;
}

namespace {

bool DisplayRowObject(FeatureObject *view) {
  // Always returns true, so rows placed after the display still see every object.
  if (view->shown && !FrameLinesObject(view->object))
    DisplayObject(view->object);
  return true;
}

void Dropped(uint8_t channel, uint32_t count) {
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->dropped != nullptr)
      row->dropped(channel, count);
}

void DisplayRunBegin(const RunConfig *, ErrorText) { FrameLinesRunBegin(); }

// The frame lines waiting in the output's buffer, written when due.
int64_t DisplayDueUs(ErrorText) {
  int64_t due = OutFrameLinesDueUs();
  // A negative due time from the output means no frame lines are waiting.
  return due < 0 ? FEATURE_NOTHING_DUE_US : due;
}

} // namespace

// The display, with --quiet and --time over its frame lines.
const Feature DISPLAY_FEATURE = {.name = "display",
                                 .options = FRAME_LINE_OPTIONS,
                                 .optionCount = FRAME_LINE_OPTION_COUNT,
                                 .runBegin = DisplayRunBegin,
                                 .object = DisplayRowObject,
                                 .dueUs = DisplayDueUs};

void HandleObject(const ObjectBuffer object) {
  FeatureObject view;
  DecodeObject(object, &view);
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->object != nullptr && !row->object(&view))
      return;
}

bool Recording() {
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->recording != nullptr && row->recording())
      return true;
  return false;
}

void RecordDropped(uint8_t channel, uint32_t count) { Dropped(channel, count); }

void HandleDropped(uint8_t channel, uint32_t count) {
  Dropped(channel, count);
  static const char OVERFLOW_TEXT[] = "\napplication buffer overflow !!!\n";
  // One line per lost object, so a count of 3 prints the text three times.
  for (uint32_t i = 0; i < count; ++i)
    PrintText(OVERFLOW_TEXT);
}

void RecordObject(const ObjectBuffer object) {
  FeatureObject view;
  DecodeObject(object, &view);
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->record != nullptr)
      row->record(&view);
}
