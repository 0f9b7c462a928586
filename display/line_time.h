// The time column of a frame line in the notations of candump's -t, for a
// run that asks for one instead of the driver's ticks:
//
//   'a'  "(1734000000.123456)"           seconds since 1970 (candump -t a)
//   'A'  "(2024-12-12 13:00:00.123456)"  local date and time (candump -t A)
//   'd'  "(000.001234)"                  since the previous frame line
//   'z'  "(012.345678)"                  since the first line of the run
//
// Seconds take at least ten digits ('a') or three ('d', 'z'), more when
// needed. The first line has the delta 0; a time before the one it is
// measured from (a clock stepped back) gives 0, as candump writes it. As
// candump's -t d, the delta is to the previous line of any channel.
//
// Pure: the caller gives the line's time (microseconds since 1970) and, for
// 'A', that time's local date and time as the C library breaks it down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "protocol/objects.h"

// Longest text, terminator included.
constexpr size_t LINE_TIME_SIZE = 64;

struct LineTimes {
  bool any;                       // a line has been timed
  int64_t firstUs;
  int64_t previousUs;             // the previous line's time
};

// Whether the mode is one of 'a', 'A', 'd', 'z'.
bool LineTimeModeValid(char mode);

// Forgets every line: the next one is the first.
void LineTimesReset(LineTimes *times);

// Writes the time of the channel's next line in the mode into out
// (LINE_TIME_SIZE bytes, zero-terminated) and returns its length; counts the
// line as the previous one and, the first time, as the first line. The
// channel is not read: every notation is the same for all channels.
// local is read only in mode 'A'. An invalid mode writes nothing.
size_t FormatLineTime(char mode, LineTimes *times, uint8_t channel, int64_t wallUs,
                      const tm *local, char *out);
