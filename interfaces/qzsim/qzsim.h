// What qzsim's parts share: the interface's state, the request handling
// (qzsim.cpp) and what the request handling asks of the glue (glue.cpp).
#pragma once
#include <cstdint>
#include <string>

#include "interfaces/qzsim/bus.h"
#include "interfaces/qzsim/rx_fifo.h"

namespace qzsim {

// How a channel was set up.
struct ChannelMode {
  bool setUp = false;
  uint8_t modes = 0;        // the set-up's special modes (MODE_...)
  uint16_t tsResUs = 100;   // time-stamp resolution
};

// The simulated interface. The glue holds the one instance and its lock
// around every call below; `now` is the bus clock, in nanoseconds since the
// open.
struct Interface {
  bool open = false;
  uint8_t board = 0;
  std::string firmware;
  ChannelMode ch[CHANNELS];
  Bus bus;
  RxFifo rx;
};

// ---- request handling (qzsim.cpp) ----

// QZWROBJECT: handles one request; returns its status.
uint32_t WriteRequest(Interface &qz, const uint8_t *request, int64_t now);

// QZRDOBJECT: the next waiting object into buffer (256 bytes).
uint32_t ReadObject(Interface &qz, uint8_t *buffer);

// Moves the frames that have gone over the bus by now into the receive FIFO:
// each confirmed to its sender and received by the channels that hear it.
void AdvanceBus(Interface &qz, int64_t now);

// ---- the glue (glue.cpp), called with the lock held ----

// Sets the bus clock to 0 and starts the timer thread that advances the bus
// while the interface is open; false when the thread cannot be started.
bool StartBusTimer();

// Tells the timer thread to end; it is joined before the close request
// returns.
void StopBusTimer();

// Lets go of the program's event: nothing is signalled until another one is
// registered.
void ForgetEvent();

}  // namespace qzsim
