// qzsim's bus scheduler: the simulated bus segment that both channels and the
// remote node share. It is pure: every call takes the time as an argument
// (nanoseconds since the interface opened) and nothing here reads a clock,
// sleeps or signals. The timer thread (glue.cpp) and the unit tests drive it
// the same way:
//
//   bus.Transmit(0, frame, now);             // from a transmit request
//   while (bus.Complete(now, done)) ...      // what has gone over the bus
//   bus.NextEnd(&when);                      // when to look again
//
// A frame occupies the bus for its length in bits (FrameBits) at its
// sender's bit rate. Of the frames ready when the bus becomes free, the one
// with the lowest arbitration key goes first. A frame starts when the bus is
// free and it is ready: a channel's frame when it was written and the channel
// is on the bus, the remote node's on its own schedule.
#pragma once
#include <cstdint>

#include "protocol/objects.h"
#include "interfaces/qzsim/can_frame.h"
#include "interfaces/qzsim/traffic.h"

namespace qzsim {

constexpr unsigned REMOTE_NODE = CHANNELS;  // the source index of the remote node
constexpr unsigned TX_FIFO_SIZE = 32;

// A frame that has gone over the bus.
struct Completion {
  unsigned source;     // the sending channel, or REMOTE_NODE
  CanFrame frame;
  int64_t end;         // when its last bit (interframe space included) left the bus
  bool received[CHANNELS];  // the other bus-on channels with the sender's bit rate
};

class Bus {
public:
  // Everything off the bus and empty; the remote node as the setting says,
  // its counter at 0.
  void Reset(const TrafficSpec &traffic);

  // A set-up: the channel goes off the bus, its waiting frames are dropped,
  // and it runs at bitCycles controller cycles per bit from now on.
  void SetUp(unsigned channel, uint32_t bitCycles, int64_t now);
  void On(unsigned channel, int64_t now);
  // Frames still waiting in the channel's transmit FIFO are dropped.
  void Off(unsigned channel, int64_t now);
  bool IsOn(unsigned channel) const { return ch_[channel].on; }

  // Queues a frame in the channel's transmit FIFO; false when it is full.
  bool Transmit(unsigned channel, const CanFrame &frame, int64_t now);

  // Takes the next frame off the bus whose end is at or before now; false
  // when there is none. Called until false, it advances the bus to now.
  bool Complete(int64_t now, Completion &done);

  // When the next frame would end if nothing else is queued; false when no
  // frame is waiting.
  bool NextEnd(int64_t *end) const;

private:
  struct TxEntry {
    CanFrame frame;
    unsigned bits;      // length on the bus
    int64_t writtenAt;
  };
  struct Channel {
    bool on = false;
    uint32_t bitCycles = 0;
    int64_t onAt = 0;
    TxEntry fifo[TX_FIFO_SIZE];
    unsigned head = 0;
    unsigned count = 0;
  };
  struct RemoteNode {
    TrafficSpec spec;
    bool active = false;
    int64_t base = 0;       // start of the current sending schedule
    uint64_t sent = 0;      // frames sent since base
    int64_t nextReady = 0;  // when its next frame is ready
    uint32_t counter = 0;   // sequence number of its next frame
    CanFrame frame{};       // its next frame, carrying the counter
    unsigned bits = 0;      // and that frame's length on the bus
  };
  // The frame that wins the bus next.
  struct Candidate {
    unsigned source;
    CanFrame frame;
    uint32_t bitCycles;
    int64_t start;
    int64_t end;
  };

  void PrepareNodeFrame();
  void UpdateRemoteNode(int64_t now);
  uint32_t BusBitCycles() const;
  bool NextCandidate(Candidate &out) const;

  Channel ch_[CHANNELS];
  RemoteNode node_;
  int64_t free_ = 0;  // when the bus is free again
};

}  // namespace qzsim
