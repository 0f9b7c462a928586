// The time of each log line, per channel, in microseconds since 1970.
//
// An object with the driver's time stamp gets the wall-clock time of the
// stamps' zero plus the stamp in units of the channel's resolution,
// unwrapped past 32 bits: of the times the stamp can stand for, the one
// nearest the host clock. The zero is taken to be the driver's open: the
// time its answer was read, which is no earlier than the moment the driver
// started counting. No object is taken before it happened, so a stamp that
// would lie after the host clock moves the zero back until it does not: the
// zero comes as near as the quickest object shows. A driver whose stamps do
// not count from the open (the channel's first stamp lies more than ten
// minutes behind the host clock) is anchored at that first stamp. An object
// without a stamp gets the host clock when the console took it, or, on a
// channel whose objects carry stamps, the time of the channel's previous
// line. A channel's time never goes back.
#pragma once
#include <cstdint>

struct LogClock {
  int64_t originUs;      // the wall-clock time of the stamps' zero
  uint32_t resolutionUs; // of one stamp unit
  bool stamped;          // this run's objects on the channel have carried stamps
  bool ownZero;          // anchored at its first stamp, apart from the open
  bool any;              // a line has been written (in any run)
  int64_t lastUs;        // the latest time written
};

// A run opened the driver at originUs: the stamps count from there at the
// latest. What was written before is kept, so that the channel's time does
// not go back.
void LogClockOpen(LogClock *clock, int64_t originUs, uint32_t resolutionUs);

// The set-up answer's time-stamp resolution (0 keeps the one set).
void LogClockResolution(LogClock *clock, uint32_t resolutionUs);

// The time of the channel's next line: with the driver's stamp when
// hasStamp, hostUs being the host clock now.
int64_t LogClockTime(LogClock *clock, bool hasStamp, uint32_t stamp, int64_t hostUs);

// The channels' stamps come from one clock, the driver's: a zero moved back
// on one channel holds for every channel counting from the open.
void LogClockShareZero(LogClock *clocks, unsigned count);
