#include "interfaces/qzsim/bus.h"

#include <algorithm>

namespace qzsim {

namespace {

constexpr int64_t NS_PER_SECOND = 1'000'000'000;

int64_t FrameNs(unsigned bits, uint32_t bitCycles) {
  return int64_t(uint64_t(bits) * bitCycles * 1'000'000u / CLOCK_KHZ);
}

// An attempt without ACK: the frame up to its ACK slot (its bits less ACK
// delimiter, end of frame and interframe space: 11), an error flag (6), its
// delimiter (8) and the intermission (3); an error-passive sender then
// suspends its transmission for 8 bits more.
unsigned AttemptBits(unsigned frameBits, bool passive) {
  return frameBits - 11 + 6 + 8 + 3 + (passive ? 8 : 0);
}

}  // namespace

void Bus::Reset(const TrafficSpec &traffic) {
  for (Channel &ch : ch_)
    ch = Channel();
  node_ = RemoteNode();
  node_.spec = traffic;
  PrepareNodeFrame();
  free_ = 0;
  ackByNodes_ = false;
}

void Bus::SetUp(unsigned channel, uint32_t bitCycles, int64_t now) {
  Channel &ch = ch_[channel];
  ch.on = false;
  ch.count = 0;
  ch.tec = 0;
  ch.bitCycles = bitCycles;
  UpdateRemoteNode(now);
}

void Bus::On(unsigned channel, int64_t now) {
  ch_[channel].on = true;
  ch_[channel].onAt = now;
  UpdateRemoteNode(now);
}

void Bus::Off(unsigned channel, int64_t now) {
  ch_[channel].on = false;
  ch_[channel].count = 0;  // frames not yet sent are lost with the controller reset
  ch_[channel].tec = 0;
  UpdateRemoteNode(now);
}

bool Bus::Transmit(unsigned channel, const CanFrame &frame, int64_t now) {
  Channel &ch = ch_[channel];
  if (ch.count == TX_FIFO_SIZE)
    return false;
  TxEntry &e = ch.fifo[(ch.head + ch.count) % TX_FIFO_SIZE];
  e.frame = frame;
  e.bits = FrameBits(frame);
  e.writtenAt = now;
  ++ch.count;
  return true;
}

bool Bus::Complete(int64_t now, Completion &done) {
  Candidate c;
  if (!NextCandidate(c) || c.end > now)
    return false;
  free_ = c.end;
  done = Completion();
  done.source = c.source;
  done.frame = c.frame;
  done.end = c.end;
  done.acked = c.acked;
  Heard(c.source, c.bitCycles, done.received);
  if (c.source < CHANNELS) {
    Channel &tx = ch_[c.source];
    if (!c.acked) {  // nobody received it: it stays first in its FIFO
      CountError(tx, done);
      return true;
    }
    tx.head = (tx.head + 1) % TX_FIFO_SIZE;
    --tx.count;
    CountSuccess(tx, done);
  } else {
    ++node_.counter;
    PrepareNodeFrame();
    ++node_.sent;
    if (node_.spec.full) {
      node_.nextReady = c.end;
    } else {
      if (node_.sent == node_.spec.rate) {  // keep the product below small
        node_.base += NS_PER_SECOND;
        node_.sent = 0;
      }
      int64_t nominal = node_.base + int64_t(node_.sent * NS_PER_SECOND / node_.spec.rate);
      if (nominal < c.end) {  // fell behind: go on from here
        node_.base = c.end;
        node_.sent = 0;
        nominal = c.end;
      }
      node_.nextReady = nominal;
    }
  }
  return true;
}

// The nodes that receive a frame of the source at the bit rate: the other
// bus-on channels at that rate, and the remote node at the bus's rate.
// Whether any does, and so acknowledges it.
bool Bus::Heard(unsigned source, uint32_t bitCycles, bool received[CHANNELS]) const {
  bool any = false;
  for (unsigned r = 0; r < CHANNELS; ++r) {
    received[r] = r != source && ch_[r].on && ch_[r].bitCycles == bitCycles;
    any = any || received[r];
  }
  return any || (source != REMOTE_NODE && node_.active && BusBitCycles() == bitCycles);
}

// An ACK error: 8 more, up to error passive, where an ACK error alone
// counts no more (so it never reaches bus off). Crossing the warning limit
// and error passive are each a status change, as an SJA1000 reports them.
void Bus::CountError(Channel &ch, Completion &done) {
  unsigned before = ch.tec;
  if (ch.tec < TEC_PASSIVE)
    ch.tec += 8;
  if ((before < TEC_WARNING && ch.tec >= TEC_WARNING) ||
      (before < TEC_PASSIVE && ch.tec >= TEC_PASSIVE)) {
    done.statusChanged = true;
    done.status = CHIP_STATUS_WARNING;
    done.chipError = ECC_ACK_ERROR;
    done.state = ch.tec >= TEC_PASSIVE ? CHIP_STATE_PASSIVE : CHIP_STATE_WARNING;
  }
}

// A frame sent with its ACK: 1 less; back to error active below 128, out
// of the warning state below 96.
void Bus::CountSuccess(Channel &ch, Completion &done) {
  if (ch.tec == 0)
    return;
  unsigned before = ch.tec--;
  if ((before >= TEC_PASSIVE && ch.tec < TEC_PASSIVE) ||
      (before >= TEC_WARNING && ch.tec < TEC_WARNING)) {
    done.statusChanged = true;
    done.status = ch.tec >= TEC_WARNING ? CHIP_STATUS_WARNING : 0;
    done.state = ch.tec >= TEC_WARNING ? CHIP_STATE_WARNING : CHIP_STATE_ACTIVE;
  }
}

bool Bus::NextEnd(int64_t *end) const {
  Candidate c;
  if (!NextCandidate(c))
    return false;
  *end = c.end;
  return true;
}

void Bus::PrepareNodeFrame() {
  CanFrame &f = node_.frame;
  f = CanFrame{};
  f.extended = node_.spec.extended;
  f.id = node_.spec.id;
  f.dlc = node_.spec.length;
  PutU32(f.data, node_.counter);
  node_.bits = FrameBits(f);
}

// The remote node sends while any channel is on the bus (someone must
// acknowledge its frames); its schedule restarts when the bus comes back.
void Bus::UpdateRemoteNode(int64_t now) {
  bool active = node_.spec.enabled && BusBitCycles() != 0;
  if (active && !node_.active) {
    node_.base = now;
    node_.sent = 0;
    node_.nextReady = now;
  }
  node_.active = active;
}

// The bit rate of the segment as the remote node sees it: that of the
// lowest-numbered channel on the bus; 0 when no channel is on.
uint32_t Bus::BusBitCycles() const {
  for (const Channel &ch : ch_)
    if (ch.on)
      return ch.bitCycles;
  return 0;
}

bool Bus::NextCandidate(Candidate &out) const {
  bool found = false;
  auto consider = [&](unsigned source, const CanFrame &frame, unsigned bits, uint32_t bitCycles,
                      int64_t ready, bool acked) {
    int64_t start = std::max(free_, ready);
    if (found) {
      if (start > out.start)
        return;
      if (start == out.start && ArbitrationKey(frame) >= ArbitrationKey(out.frame))
        return;  // lost arbitration (ties go to the lower source)
    }
    found = true;
    out.source = source;
    out.frame = frame;
    out.bitCycles = bitCycles;
    out.start = start;
    out.end = start + FrameNs(bits, bitCycles);
    out.acked = acked;
  };
  for (unsigned c = 0; c < CHANNELS; ++c) {
    const Channel &ch = ch_[c];
    if (ch.on && ch.count > 0) {
      const TxEntry &e = ch.fifo[ch.head];
      bool received[CHANNELS];
      bool acked = !ackByNodes_ || Heard(c, ch.bitCycles, received);
      unsigned bits = acked ? e.bits : AttemptBits(e.bits, ch.tec >= TEC_PASSIVE);
      consider(c, e.frame, bits, ch.bitCycles, std::max(e.writtenAt, ch.onAt), acked);
    }
  }
  if (node_.active)
    consider(REMOTE_NODE, node_.frame, node_.bits, BusBitCycles(), node_.nextReady, true);
  return found;
}

}  // namespace qzsim
