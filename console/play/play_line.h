// The deadlines of a play's frames: pure arithmetic on time stamps, which
// play.cpp applies to the lines it reads (display/log_line.h).
#pragma once
#include <cstdint>

// The deadlines of a play: the first frame at start, every later one at its
// time stamp's distance from the frame the gaps count from (the first, or
// the first after a time stamp went back or a new pass began, which follows
// the frame before at once), at least gapUs after the frame before; with
// noTime every frame at once after the one before (plus the gap).
struct PlayTiming {
  bool first;   // the next frame is the play's first
  bool newPass; // the next frame begins another pass of the log
  int64_t start;
  int64_t refStamp, refDeadline;
  int64_t lastStamp;
  int64_t previous; // the deadline of the frame before
};
void PlayTimingStart(PlayTiming *timing, int64_t start);
int64_t PlayDeadline(PlayTiming *timing, int64_t stamp, bool noTime, int64_t gapUs);
