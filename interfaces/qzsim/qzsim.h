// What qzsim's parts share: the operations (qzsim.cpp) and what they ask of
// the glue (glue.cpp).
#pragma once
#include <cstdint>

#include "interfaces/common/driver_core.h"
#include "interfaces/qzsim/bus.h"
#include "interfaces/qzsim/fault.h"

namespace qzsim {

// The receive FIFO: about 700 ms of back-to-back frames on both channels of
// a 1 Mbit/s bus, as deep as an adapter's driver queue on a desktop system
// is: the program may stall for a moment while its output is written (a disk
// busy with writeback, a slow terminal), and its reader then catches up,
// since it waits for room in its own queue rather than dropping.
constexpr unsigned RX_FIFO_SIZE = 16384;
constexpr unsigned RX_RESERVE = 64;

// The operations of the driver core (qzsim.cpp).
extern const DriverOps OPS;

// Moves the frames that have gone over the bus by now into the receive FIFO:
// each confirmed to its sender and received by the channels that hear it,
// as the QZSIM_FAULT setting lets them. With the core's mutex held.
void AdvanceBus(DriverCore &core, Bus &bus, int64_t now);

// ---- the glue (glue.cpp) ----

// The simulated bus segment and its faults; the core's mutex guards them.
Bus &SimBus();
FaultInjector &SimFaults();

// The bus clock: nanoseconds since the open.
int64_t Now();

// Sets the bus clock to 0 and starts the timer thread that advances the bus
// while the interface is open; false when the thread cannot be started.
bool StartBusTimer();

// Stops the timer thread and joins it. Without the core's mutex.
void StopBusTimer();

// Wakes the timer thread when a request has given the bus work that is due
// before the thread would look again. With the core's mutex held.
void KickTimerIfDue(int64_t now);

}  // namespace qzsim
