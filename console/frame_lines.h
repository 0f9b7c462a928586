// --quiet and --time: the frame lines of the line stream (received frames
// and transmit confirmations, "RX0 ID:..." and "TX0 ID:...").
//
// --quiet prints none of them; every other line stays (the start-up, errors,
// status events, statistics, the self-test, the lines of keys and features).
// For long logging or statistics runs, where the lines only cost.
//
// --time=MODE writes the time column of each frame line in one of candump's
// -t notations instead of the driver's stamp in its ticks; a frame without
// a stamp gets the column too:
//
//   a  " Time:(1797171395.203568)"          seconds since 1970
//   A  " Time:(2026-12-13 14:16:35.203568)" local date and time
//   d  " Time:(000.330332)"                 since the previous frame line,
//                                           of either channel
//   z  " Time:(012.345678)"                 since the run's first frame line
//
// The time is the frame's stamp made into wall-clock time (console/
// frame_time.h), or when the frame carries none, when the console took it.
// Without these options every line stays as it was.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/options.h"

// Their rows of the option table (the display's).
extern const OptionSpec FRAME_LINE_OPTIONS[];
constexpr size_t FRAME_LINE_OPTION_COUNT = 2;

// An object to display: true when this took it (a frame line hidden, or
// printed with its time), false when it is to be displayed as usual.
bool FrameLinesObject(const uint8_t *object);

// The run begins: the next frame line is the first.
void FrameLinesRunBegin();
