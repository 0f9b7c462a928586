// The wall-clock time of each object a driver delivers, per channel, in
// microseconds since 1970: one clock for everything that shows or records a
// time (the console's frame lines and live table, its log, the C library's
// events), so that they all give a frame the same time.
//
// A stamped object's time is the driver's zero on the wall clock plus the
// stamp in units of the channel's resolution, unwrapped past 32 bits: of the
// times the stamp can stand for, the one nearest the host clock. Within a
// channel the difference of two times is always the difference of their
// stamps: once an object has been stamped the zero never moves.
//
// The zero is fixed by the run's first stamped object. The driver counts from
// its open: the zero is taken as the moment it took its open request (its
// write returned), or earlier where the first stamped object shows it must
// be (taken the moment it happened, at the latest). Both channels count from
// that zero. A channel whose first stamp lies more than ten minutes away from
// it (a driver whose stamps do not count from the open) is anchored at that
// stamp instead: its first object gets the host clock.
//
// An object without a stamp gets the host clock when it was taken, or, on a
// channel whose objects carry stamps, the time of the channel's previous
// object. A channel's time never goes back, also across opens.
#pragma once
#include <cstdint>

#include "protocol/objects.h"

struct FrameClockChannel {
  uint32_t resolutionUs; // of one stamp unit
  bool stamped;          // this open's objects on the channel have carried stamps
  int64_t originUs;      // the wall-clock time of its stamps' zero, once stamped
  bool any;              // an object has been timed (since any open)
  int64_t lastUs;        // the latest time given
};

// The channels of one driver.
struct FrameClock {
  int64_t openedUs; // the driver took its open request: its zero, as far as known
  bool zeroFixed;   // a stamped object has fixed the zero of this open
  int64_t zeroUs;
  FrameClockChannel channel[CHANNEL_COUNT];
};

// Microseconds since 1970 on the system's clock: the host clock of the times.
int64_t FrameClockWallUs();

// The driver took its open request at openedUs: its stamps count from there,
// with the default resolution until a set-up answer gives one. The channels'
// latest times are kept, so that they do not go back.
void FrameClockOpen(FrameClock *clock, int64_t openedUs);

// The set-up answer's time-stamp resolution (0 keeps the one set).
void FrameClockResolution(FrameClock *clock, unsigned channel, uint32_t resolutionUs);

// The time of the channel's next object: with the driver's stamp when
// hasStamp, hostUs being the host clock when it was taken.
int64_t FrameClockTime(FrameClock *clock, unsigned channel, bool hasStamp, uint32_t stamp,
                       int64_t hostUs);
