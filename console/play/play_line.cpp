/*
 * Turns log time stamps into absolute send deadlines, keeping in a PlayTiming the reference frame,
 * last stamp and previous deadline that PlayTimingStart resets.
 */
#include "console/play/play_line.h"

void PlayTimingStart(PlayTiming *t, int64_t start) {
  *t = PlayTiming{};
  t->first = true;
  t->start = start;
}

int64_t PlayDeadline(PlayTiming *t, int64_t stamp, bool noTime, int64_t gapUs) {
  int64_t d;
  if (t->first) {
    d = t->start;
    t->refStamp = stamp;
    t->refDeadline = d;
  } else if (noTime) {
    d = t->previous;
  } else {
    if (t->newPass || stamp < t->lastStamp) {
      t->refStamp = stamp;
      t->refDeadline = t->previous;
    }
    // Example: start 1000 with stamps 5000 then 5300 gives deadlines 1000 then 1300, or 1500 with
    // a gap of 500.
    d = t->refDeadline + (stamp - t->refStamp);
  }
  if (!t->first && d < t->previous + gapUs)
    d = t->previous + gapUs;
  t->first = false;
  t->newPass = false;
  t->lastStamp = stamp;
  t->previous = d;
  return d;
}
