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
//
// The segment acknowledges every frame, unless it is told to leave that to
// the nodes (RequireAck, QZSIM_FAULT=noack): then a frame that no other node
// receives gets no ACK, and its sender's controller does what an SJA1000
// does: the attempt ends in an error frame, the frame is sent again, and its
// transmit error counter rises by 8 each time up to error passive (128),
// where ACK errors alone raise it no more; each frame sent with its ACK
// lowers it by 1 again. Bus off and a set-up reset it.
#pragma once
#include <cstdint>

#include "protocol/objects.h"
#include "interfaces/qzsim/can_frame.h"
#include "interfaces/qzsim/traffic.h"

namespace qzsim {

constexpr unsigned REMOTE_NODE = CHANNELS;  // the source index of the remote node
constexpr unsigned TX_FIFO_SIZE = 32;

// The transmit error counter's limits: warning, error passive.
constexpr unsigned TEC_WARNING = 96;
constexpr unsigned TEC_PASSIVE = 128;
// An SJA1000's error code capture of an ACK error while sending: kind
// "other" (bits 7-6), sending (bit 5 clear), the ACK slot (bits 4-0).
constexpr uint8_t ECC_ACK_ERROR = 0xC0 | 0x19;

// A frame that has gone over the bus, or an attempt that got no ACK.
struct Completion {
  unsigned source;     // the sending channel, or REMOTE_NODE
  CanFrame frame;
  int64_t end;         // when its last bit (interframe space included) left the bus
  bool received[CHANNELS];  // the other bus-on channels with the sender's bit rate
  bool acked = true;   // false: no node acknowledged it; it stays in its FIFO
  // The sender's controller status changed with it (an error counter limit
  // passed): the status byte (CHIP_STATUS_WARNING), error code and error
  // state (CHIP_STATE_*) to report.
  bool statusChanged = false;
  uint8_t status = 0, chipError = 0, state = CHIP_STATE_ACTIVE;
};

class Bus {
public:
  // Everything off the bus and empty; the remote node as the setting says,
  // its counter at 0.
  void Reset(const TrafficSpec &traffic);
  // Only a node that receives a frame acknowledges it (the segment's own ACK
  // is off): a channel alone on the bus gets none. Until the next Reset.
  void RequireAck(bool on) { ackByNodes_ = on; }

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
  // when there is none. Called until false, it advances the bus to now. A
  // channel's attempt that got no ACK is given too (acked false).
  bool Complete(int64_t now, Completion &done);

  // The channel's transmit error counter.
  unsigned TransmitErrors(unsigned channel) const { return ch_[channel].tec; }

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
    unsigned tec = 0;  // transmit error counter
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
    bool acked;
  };

  void PrepareNodeFrame();
  void UpdateRemoteNode(int64_t now);
  uint32_t BusBitCycles() const;
  bool NextCandidate(Candidate &out) const;
  bool Heard(unsigned source, uint32_t bitCycles, bool received[CHANNELS]) const;
  void CountError(Channel &ch, Completion &done);
  void CountSuccess(Channel &ch, Completion &done);

  Channel ch_[CHANNELS];
  RemoteNode node_;
  int64_t free_ = 0;  // when the bus is free again
  bool ackByNodes_ = false;
};

}  // namespace qzsim
