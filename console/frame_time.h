// The wall-clock time of each frame, for the features that show times
// (--view, --time): the driver's time stamps made into microseconds since
// 1970 as the log's lines get them (protocol/log_clock.h), or, for a frame
// without a stamp, the moment the console took it. Each object handled is
// timed once (FrameTimeObject), and every feature reads that one time.
#pragma once
#include <cstdint>

#include "console/feature.h"

// Its row of the feature table, first: every object is timed before any
// other row sees it.
extern const Feature FRAME_TIME_FEATURE;

// A feature that shows times is on: objects are timed from now.
void FrameTimeUse();

// Microseconds since 1970 on the system's clock.
int64_t FrameTimeNowUs();

// The run begins, and the driver has answered the open request: the stamps
// count from there.
void FrameTimeRunBegin();
void FrameTimeDriverOpened();

// An object taken from the driver (HandleObject, first): a set-up answer
// gives its channel's resolution; a frame gets its time.
void FrameTimeObject(const uint8_t *object);

// The time of the frame FrameTimeObject took last.
int64_t FrameTimeOfLast();
