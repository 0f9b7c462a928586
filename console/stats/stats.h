// --stats[=SECONDS]: what each channel's bus carries. Every SECONDS (default
// 1; 0.1 to 3600) one line per channel that is on the bus, and at the end of
// the run (or after a channel's bus off) one line for all its time on the
// bus:
//
//   "Stats channel 0: 1000000 bit/s (BTR0 00, BTR1 14 at 16000 kHz)"
//   "Stats channel 0: rx 4321/s, tx 4320/s, load 99.8%, lost: queue 0,
//    overflows 0, driver 0; status changes 0"                (one line)
//   "Stats channel 0, 10.002 s on the bus: rx 43215 (4321/s), tx 43206
//    (4320/s), load 99.8%, lost: queue 0, overflows 0, driver 0; status
//    changes 0"                                              (one line)
//
// Once the controller has left error active since the bus on, both lines
// end with its state, how long it has been in it and its bus offs:
// "; status changes 2; error passive for 1.250 s, bus-offs 0".
//
// Every SECONDS, after the channels' lines, the progress of what the other
// features have under way (a play), a line each:
//
//   "Stats play: line 1200 of 4000 (30%), 7.0 s left"
//
// The first line comes before a channel's first figures after each bus on:
// the bit rate the load is computed with (console/tx/bus_rate.h; a driver that
// gives no clock gets "at 16000 kHz, the driver gave no clock").
//
// rx counts the frames received, tx the frames sent: their confirmations
// under transmit confirmation, otherwise the frames the program handed to
// the driver (its transmit scheduler: --send, --play, --selftest; the test
// frames of keys 6 and 7). load is the bits of those frames on the wire
// (protocol/frame_bits.h) against the bit rate and the time: both
// directions of a channel share its bus. Losses and status changes count
// from the channel's bus on: "queue" the channel's objects the program's
// receive queue dropped, "overflows" the interface's receiver-overflow
// reports ("overflows 5 (not all counted)" when a report did not count the
// frames it stands for), "driver" the frames the driver says it lost (the
// counts in its overflow reports as they come, or its bus-off report if
// that says more); "status changes" the controller status events
// (under error indication) that changed the status, the error code or the
// error state, the events of the bus on and of a bus-off request not
// counted. The state is error active, warning, error passive, bus off, or
// "warning or passive" from a status event without the error state
// (ReadChipState); "bus-offs" counts the events that took the controller to
// bus off, not a bus-off request.
//
// Asking for the clock, the run writes a channel-information request per
// channel when its command loop begins (BusRateAskClocks); the answers are
// shown as usual.
#pragma once
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"

extern const Feature STATS_FEATURE;
#include "driver/error_text.h"

bool TakeStatsOption(const char *value, char *reason);

bool StatsOn();

// An object taken from the driver (HandleObject).
void StatsObject(const FeatureObject *view);

// Objects of the channel that the receive queue dropped, told where they
// went missing (HandleDropped): "queue" losses.
void StatsQueueDropped(uint8_t channel, uint32_t count);

// ---- its hooks (the row in stats.cpp) ----
void StatsRunBegin(const RunConfig *config);
void StatsLoopBegin();
// A channel goes on the bus: at its set-up with auto bus-on, or at an
// accepted bus-on request; a channel counted already is left as it is.
void StatsBusOn(uint8_t channel);
void StatsBusOff(uint8_t channel);
// Prints what is due; the milliseconds until the next lines.
uint32_t StatsDue();
// The last lines: every channel still counted.
void StatsLoopEnd();
