/*
 * Shapes the console's frame lines for --quiet and --time. The two option handlers set file-level
 * state. FrameLinesObject uses that state to decide, for each object, whether to hide a frame line
 * or print it again with a new time column. FrameLinesRunBegin resets the line-time state, so the
 * next line counts as the first.
 */
#include "console/frame_lines.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/frame_time.h"
#include "console/options.h"
#include "display/display.h"
#include "display/line_time.h"
#include "platform/output.h"
#include "protocol/objects.h"

namespace {

bool g_quiet;
char g_mode; // '\0': the driver's ticks
// FormatLineTime reads and updates this from one frame line to the next, and FrameLinesRunBegin
// clears it.
LineTimes g_times;

constexpr int64_t US_PER_S = 1000000;

bool IsFrame(const uint8_t *object) {
  uint8_t oid = object[OBJ_OID];
  return object[OBJ_GID] == GID_CANL2 &&
         (oid == OID_CANL2_RX_FRAME || oid == OID_CANL2_RX_FRAME_TS ||
          oid == OID_CANL2_TX_CONFIRM || oid == OID_CANL2_TX_CONFIRM_TS);
}

// The frame's line with its time column in the run's notation.
void PrintTimed(const uint8_t *object) {
  char text[OBJECT_TEXT_SIZE + LINE_TIME_SIZE];
  size_t length = FormatObject(object, text);
  if (length == 0 || text[length - 1] != '\n')
    return;
  char *column = strstr(text, " Time:");
  // The line is cut where its " Time:" column starts, or just before its newline when it has none.
  // The new column and the newline are appended at that point.
  size_t kept = column != nullptr ? static_cast<size_t>(column - text) : length - 1;
  int64_t wallUs = FrameTimeOfLast();
  time_t seconds = static_cast<time_t>(wallUs / US_PER_S);
  // Only mode A uses a local calendar time; every other mode gets a zeroed tm.
  const tm *local = g_mode == 'A' ? localtime(&seconds) : nullptr;
  tm none{};
  char time[LINE_TIME_SIZE];
  FormatLineTime(g_mode, &g_times, object[FRAME_CHANNEL], wallUs, local ? local : &none, time);
  int n = snprintf(text + kept, sizeof text - kept, " Time:%s\n", time);
  if (n > 0)
    OutWriteFrameLine(text, kept + static_cast<size_t>(n));
}

bool TakeQuietOption(const char *, char *) {
  g_quiet = true;
  return true;
}

bool TakeTimeOption(const char *value, char *reason) {
  if (value == nullptr || value[0] == '\0' || value[1] != '\0' || !LineTimeModeValid(value[0])) {
    snprintf(reason, OPTION_REASON_SIZE,
             "'%.40s': the time is a (seconds since 1970), A (local date), d (since the previous "
             "line) or z (since the first line)",
             value != nullptr ? value : "");
    return false;
  }
  g_mode = value[0];
  FrameTimeUse();
  return true;
}

} // namespace

const OptionSpec FRAME_LINE_OPTIONS[FRAME_LINE_OPTION_COUNT] = {
    {"quiet", OPTION_FLAG, false, TakeQuietOption},
    {"time", OPTION_VALUE_REQUIRED, false, TakeTimeOption},
};

bool FrameLinesObject(const uint8_t *object) {
  // The object is left alone when neither option is set or it is not a frame. With --quiet the
  // frame is taken but nothing is printed.
  if ((!g_quiet && g_mode == '\0') || !IsFrame(object))
    return false;
  if (!g_quiet)
    PrintTimed(object);
  return true;
}

void FrameLinesRunBegin() { LineTimesReset(&g_times); }
