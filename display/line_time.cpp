/*
 * Builds the candump-style time column: FormatLineTime updates the caller's LineTimes, then picks
 * a notation, and the snprintf helpers print it from a microsecond count.
 */
#include "display/line_time.h"

#include <cstdio>

namespace {

constexpr int64_t US_PER_S = 1000000;

// The length snprintf gave, as written into LINE_TIME_SIZE bytes.
size_t Written(int n) {
  // An snprintf error gives 0 and a truncated text LINE_TIME_SIZE - 1, the length actually stored.
  return n < 0 ? 0 : n >= int(LINE_TIME_SIZE) ? LINE_TIME_SIZE - 1 : size_t(n);
}

// "(SSS.uuuuuu)" with at least `digits` digits of seconds; negative as 0.
size_t Seconds(char *out, int64_t us, int digits) {
  if (us < 0)
    us = 0;
  return Written(snprintf(out, LINE_TIME_SIZE, "(%0*lld.%06lld)", digits,
                           static_cast<long long>(us / US_PER_S),
                           static_cast<long long>(us % US_PER_S)));
}

size_t LocalDate(char *out, int64_t us, const tm *local) {
  if (us < 0)
    us = 0;
  return Written(snprintf(out, LINE_TIME_SIZE, "(%04d-%02d-%02d %02d:%02d:%02d.%06lld)",
                           local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                           local->tm_hour, local->tm_min, local->tm_sec,
                           static_cast<long long>(us % US_PER_S)));
}

} // namespace

bool LineTimeModeValid(char mode) {
  return mode == 'a' || mode == 'A' || mode == 'd' || mode == 'z';
}

void LineTimesReset(LineTimes *times) { *times = LineTimes{}; }

size_t FormatLineTime(char mode, LineTimes *times, uint8_t, int64_t wallUs,
                      const tm *local, char *out) {
  out[0] = '\0';
  // An invalid mode returns before times is touched, so it is not counted as a line.
  if (!LineTimeModeValid(mode))
    return 0;
  // The first line becomes both references, so 'd' and 'z' give "(000.000000)" for it.
  if (!times->any) {
    times->any = true;
    times->firstUs = wallUs;
    times->previousUs = wallUs;
  }
  // previous is read before it is overwritten, so 'd' measures from the line before.
  int64_t previous = times->previousUs;
  times->previousUs = wallUs;
  switch (mode) {
  case 'a':
    return Seconds(out, wallUs, 10);
  case 'A':
    return LocalDate(out, wallUs, local);
  case 'd':
    return Seconds(out, wallUs - previous, 3);
  default:
    return Seconds(out, wallUs - times->firstUs, 3);
  }
}
