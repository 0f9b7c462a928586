// The feature table: the one place that names the features.
#include "console/feature.h"

#include "console/batch/batch.h"
#include "console/frame_time.h"
#include "console/handle_object.h"
#include "console/play/play.h"
#include "console/record/log.h"
#include "console/selftest/selftest.h"
#include "console/send/send.h"
#include "console/short_form.h"
#include "console/stats/stats.h"
#include "console/tx/bus_rate.h"
#include "console/tx/confirm_wait.h"
#include "console/tx/transmit.h"
#include "console/view/view_run.h"

namespace {

// Every hook is called in this order, and it matters: the self-test moves
// on before the scheduler writes (the frames of a phase it starts go out at
// once), the scheduler before the end lines that wait for its frames'
// confirmations; the bit rates are asked for before the first figures;
// statistics count an object before the log records it, and the log (with
// its filter) before the display shows it; a send starts before a play; the
// log opens last of what can refuse a run, and closes after the play. Every
// frame is timed first; the live table takes what passed the filter, in
// place of the display while it is shown.
const Feature *const ROWS[] = {
    &FRAME_TIME_FEATURE,   // each frame's wall-clock time (frame_time.cpp)
    &SELFTEST_FEATURE,     // --selftest
    &TX_FEATURE,           // the transmit scheduler (tx/)
    &CONFIRM_WAIT_FEATURE, // end lines after confirmations (tx/)
    &BUS_RATE_FEATURE,     // each channel's bit rate (tx/)
    &STATS_FEATURE,        // --stats
    &SEND_FEATURE,         // --send
    &PLAY_FEATURE,         // --play
    &RECORD_FEATURE,       // --log, --filter
    &VIEW_FEATURE,         // --view
    &DISPLAY_FEATURE,      // the display (handle_object.cpp)
    &BATCH_FEATURE,        // --batch
    &SHORT_FORM_FEATURE,   // --bitrate, --board, --channels, --modes (short_form.cpp)
};
constexpr size_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

} // namespace

const Feature *FeatureRow(size_t i) { return i < ROW_COUNT ? ROWS[i] : nullptr; }

RunHoldState FeaturesAskHold() {
  RunHoldState state = HOLD_NEVER;
  for (const Feature *row : ROWS)
    if (row->holds != nullptr) {
      RunHoldState s = row->holds();
      if (s == HOLD_ON)
        return HOLD_ON;
      if (s == HOLD_DONE)
        state = HOLD_DONE;
    }
  return state;
}

bool FeaturesAny(bool (*Feature::*question)()) {
  for (const Feature *row : ROWS)
    if (row->*question != nullptr && (row->*question)())
      return true;
  return false;
}

const char *FeaturesAskFileRead() {
  for (const Feature *row : ROWS)
    if (row->fileRead != nullptr && row->fileRead() != nullptr)
      return row->fileRead();
  return nullptr;
}

const char *FeaturesAskEntered(const char *line) {
  const char *reason = "nothing takes it";
  for (const Feature *row : ROWS)
    if (row->entered != nullptr) {
      const char *why = row->entered(line);
      if (why == nullptr)
        return nullptr;
      reason = why;
    }
  return reason;
}

unsigned FeaturesAskStopRepeats() {
  unsigned stopped = 0;
  for (const Feature *row : ROWS)
    if (row->stopRepeats != nullptr)
      stopped += row->stopRepeats();
  return stopped;
}

namespace {

// Every row's lines of one kind, in the table's order, at most `most`.
using LinesHook = unsigned (*Feature::*)(char lines[][FEATURE_LINE_SIZE], unsigned most);
unsigned AskLines(LinesHook hook, char lines[][FEATURE_LINE_SIZE], unsigned most) {
  unsigned count = 0;
  for (const Feature *row : ROWS)
    if (row->*hook != nullptr && count < most)
      count += (row->*hook)(lines + count, most - count);
  return count;
}

} // namespace

unsigned FeaturesAskLiveLines(char lines[][FEATURE_LINE_SIZE], unsigned most) {
  return AskLines(&Feature::liveLines, lines, most);
}

unsigned FeaturesAskProgress(char lines[][FEATURE_LINE_SIZE], unsigned most) {
  return AskLines(&Feature::progress, lines, most);
}
