// qzsim fails on purpose: the QZSIM_FAULT setting, so that a test of the
// interface (zoruda2 --selftest) can be seen to catch what goes wrong.
//
//   QZSIM_FAULT=<kind>,<N>[,<channel>]
//
// Frames count as they go over the bus, whoever sent them (the remote node
// too), from 1 at the open:
//
//   drop,N         the Nth, 2Nth, ... frame reaches no receiving channel
//                  (its sender still gets its confirmation)
//   corrupt,N      the Nth, 2Nth, ... frame reaches the receiving channels
//                  with its first data byte inverted; a frame without data
//                  with the lowest bit of its identifier inverted
//   reorder,N      the Nth, 2Nth, ... frame reaches the receiving channels
//                  after the frame that follows it on the bus
//   busoff,N[,CH]  once N frames have gone over the bus, channel CH (0, the
//                  default, or 1) goes off the bus as a controller does after
//                  too many errors: a bus-off status event, the frames in
//                  its transmit FIFO dropped
//   noack          no ACK but a node's: a channel's frame that no other node
//                  receives is not acknowledged, and its controller sends it
//                  again and again, up to error passive (Bus::RequireAck)
//
// N is 1 to 1000000000. Unset or empty: no fault.
#pragma once
#include <cstdint>
#include <string>

#include "interfaces/qzsim/bus.h"

namespace qzsim {

enum class FaultKind { None, Drop, Corrupt, Reorder, BusOff, NoAck };

struct FaultSpec {
  FaultKind kind = FaultKind::None;
  uint64_t every = 0;    // N
  unsigned channel = 0;  // busoff's channel
};

// Parses the setting. Returns an empty text on success, otherwise what is
// wrong with it (short enough for an open answer).
std::string ParseFault(const char *text, FaultSpec &spec);

// Applies the fault to the frames as they complete on the bus.
class FaultInjector {
public:
  void Reset(const FaultSpec &spec);

  // A frame has gone over the bus: hands each delivery to its receivers to
  // receive(const Completion &) now, the fault applied (a frame held back
  // comes after the next one). Returns true when busoff takes its channel
  // off the bus now.
  template <class Receive>
  bool Pass(const Completion &done, Receive receive);

  // The channel busoff takes off the bus.
  unsigned Channel() const { return spec_.channel; }

private:
  bool Hits();  // counts the frame; true for every Nth

  FaultSpec spec_;
  uint64_t frames_ = 0;
  bool holding_ = false;
  Completion held_{};
};

// A frame as the corrupt fault delivers it.
CanFrame Corrupted(const CanFrame &frame);

template <class Receive>
bool FaultInjector::Pass(const Completion &done, Receive receive) {
  bool hit = Hits();
  bool wasHolding = holding_;
  switch (hit ? spec_.kind : FaultKind::None) {
  case FaultKind::Drop:
    break;
  case FaultKind::Corrupt: {
    Completion changed = done;
    changed.frame = Corrupted(done.frame);
    receive(changed);
    break;
  }
  case FaultKind::Reorder:
    if (!wasHolding) {  // the frame after a held one is never held itself
      held_ = done;
      holding_ = true;
      return false;
    }
    receive(done);
    break;
  case FaultKind::BusOff:
    receive(done);
    return frames_ == spec_.every;  // once
  default:
    receive(done);
    break;
  }
  if (wasHolding) {
    holding_ = false;
    receive(held_);
  }
  return false;
}

}  // namespace qzsim
