// The wall-clock time of each object, for the features that show or record
// times (--view, --time, --log): the run's one clock (protocol/frame_clock.h),
// so that the screen, the table and the log give a frame the same time. Each
// object that stands for a frame in a log (frames, status events, overflows)
// is timed once, by the first row of the feature table, and every feature
// reads that one time.
#pragma once
#include <cstdint>

#include "console/feature.h"

// Its row of the feature table, first: every object is timed before any
// other row sees it.
extern const Feature FRAME_TIME_FEATURE;

// A feature that shows or records times is on: objects are timed from now.
void FrameTimeUse();

// Microseconds since 1970 on the system's clock.
int64_t FrameTimeNowUs();

// An object taken from the driver (the row's hooks, and an object made by
// the console in the stream's place, such as the mark of a gap): a set-up
// answer gives its channel's resolution; an object that stands for a frame
// gets its time.
void FrameTimeObject(const FeatureObject *object);

// The time of the object FrameTimeObject timed last.
int64_t FrameTimeOfLast();
