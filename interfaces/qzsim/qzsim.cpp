// qzsim: a driver library that simulates a two-channel CAN interface.
//
// Both channels sit on one simulated bus segment, as if the adapter's two
// connectors were wired together, optionally with a remote node that sends
// counted frames (QZSIM_TRAFFIC, see traffic.h). A timer thread, running
// while the interface is open, moves frames over the bus in simulated real
// time: each frame occupies the bus for its length in bits at the bit rate of
// its sender, so a channel never carries more frames than a real bus would.
//
// Toward the program there is one bounded receive FIFO. Answers and events
// are queued when a request is written; frames and transmit confirmations
// when they complete on the bus. Frames that find the FIFO full are dropped,
// and a receiver-overflow object for their channel follows as soon as there
// is room again. The registered event (an eventfd) is signalled whenever
// objects become waiting where none were, and when a new event is registered
// while objects wait.
//
// Status codes of QZWROBJECT:
//   0 accepted
//   2 the channel's transmit FIFO is full, or the receive FIFO has no room for
//     the request's answer
//   4 the interface is not in the state the request needs: an open request
//     while it is open, any request but open and close while it is closed
//   5 the open request's board number is above 9
//   6 not a request: unknown GID/OID, a LEN that does not match the request,
//     a channel other than 0 and 1 (except in a channel-information
//     request, which answers with a GeneralError), a text field without
//     its terminator, a null pointer
// QZRDOBJECT returns 0 with an object, 1 when none is waiting, 6 for a null
// buffer. QZSETEVENT returns 0, or 3 when the handle is not an eventfd.
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <system_error>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver/objects.h"
#include "interfaces/qzsim/can_frame.h"
#include "interfaces/qzsim/traffic.h"

namespace qzsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t ST_OK = 0;
constexpr uint32_t ST_NO_OBJECT = 1;
constexpr uint32_t ST_BUFFER_FULL = 2;
constexpr uint32_t ST_SET_EVENT = 3;
constexpr uint32_t ST_STATE = 4;
constexpr uint32_t ST_BOARD_NUMBER = 5;
constexpr uint32_t ST_ILLEGAL = 6;

constexpr unsigned CHANNELS = 2;
constexpr unsigned REMOTE_NODE = CHANNELS;  // bus source index of the remote node
constexpr unsigned TX_FIFO_SIZE = 32;
// Receive FIFO toward the program: about 130 ms of back-to-back frames on
// both channels of a 1 Mbit/s bus. It is kept below the program's own queue
// of 3999 objects: a reader that has paused on a full queue then empties
// this FIFO in one burst without filling its queue again, and catches up.
// Frames may not take the last RX_RESERVE slots, which stay free for
// answers, status events and overflow notices.
constexpr unsigned RX_FIFO_SIZE = 3072;
constexpr unsigned RX_RESERVE = 64;
constexpr unsigned RX_FRAME_LIMIT = RX_FIFO_SIZE - RX_RESERVE;

constexpr uint8_t SIM_BOARD = 0;
constexpr uint32_t CLOCK_KHZ = 16000;  // SJA1000 with a 16 MHz crystal
constexpr uint8_t CHIP_TYPE = 1;       // SJA1000-compatible controller
constexpr uint8_t DEF_CONF_REG = 0xFA;
constexpr uint16_t DEFAULT_TS_RES_US = 100;
// The bus is advanced at most this often; frames completed in between are
// delivered together with the time stamps of the bus schedule.
constexpr int64_t TICK_NS = 5'000'000;

constexpr uint8_t STATUS_BUS_ON = 0x00;
constexpr uint8_t STATUS_BUS_OFF = 0x80;

// LEN of every request; -1 for objects that are no request.
int RequestLength(uint8_t gid, uint8_t oid) {
  if (gid == GID_DRIVER) {
    switch (oid) {
    case OID_DRIVER_OPEN: return LEN_OPEN;
    case OID_DRIVER_CLOSE: return LEN_NO_PAYLOAD;
    case OID_DRIVER_INTERFACE_INFO_REQ: return LEN_NO_PAYLOAD;
    }
  } else if (gid == GID_GLOB) {
    if (oid == OID_GLOB_DEVICE_INFO_REQ)
      return LEN_NO_PAYLOAD;
  } else if (gid == GID_CANL2) {
    switch (oid) {
    case OID_CANL2_CHANNEL_INFO_REQ:
    case OID_CANL2_BUS_ON:
    case OID_CANL2_BUS_OFF:
    case OID_CANL2_TX_FIFO_SIZE: return LEN_CHANNEL_REQUEST;
    case OID_CANL2_SETUP: return LEN_SETUP;
    case OID_CANL2_TRANSMIT: return LEN_TRANSMIT;
    }
  }
  return -1;
}

bool Terminated(const uint8_t *field, size_t width) {
  return std::memchr(field, 0, width) != nullptr;
}

// An object under construction.
struct Object {
  uint8_t bytes[OBJECT_BUFFER_SIZE] = {};
  Object(uint8_t len, uint8_t gid, uint8_t oid) {
    bytes[OBJ_LEN] = len;
    bytes[OBJ_GID] = gid;
    bytes[OBJ_OID] = oid;
  }
  void U16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  void U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = uint8_t(v >> (8 * i));
  }
  // A text in a field of fixed width, cut to keep its terminator.
  void Text(size_t at, size_t width, const std::string &text) {
    size_t n = std::min(text.size(), width - 1);
    std::memcpy(bytes + at, text.data(), n);
    bytes[at + n] = 0;
  }
  // A text that is the last field: sets LEN to end after its terminator.
  void TailText(size_t at, const std::string &text) {
    Text(at, OBJECT_BUFFER_SIZE - 1 - at, text);
    bytes[OBJ_LEN] = uint8_t(at + std::min(text.size(), OBJECT_BUFFER_SIZE - 2 - at) + 1);
  }
};

struct TxEntry {
  CanFrame frame;
  unsigned bits;  // length on the bus
  int64_t writtenAt;
};

struct Channel {
  bool setUp = false;
  bool busOn = false;
  uint8_t modes = 0;
  uint16_t tsResUs = DEFAULT_TS_RES_US;
  uint32_t bitCycles = 0;
  int64_t busOnAt = 0;
  TxEntry fifo[TX_FIFO_SIZE];
  unsigned fifoHead = 0;
  unsigned fifoCount = 0;
  bool overflowPending = false;  // frames lost, notice not yet queued
  bool lossAnnounced = false;    // the last object queued for it is a notice
};

struct RemoteNode {
  TrafficSpec spec;
  bool active = false;
  int64_t base = 0;       // start of the current sending schedule
  uint64_t sent = 0;      // frames sent since base
  int64_t nextReady = 0;  // when its next frame is ready
  uint32_t counter = 0;   // sequence number of its next frame
  CanFrame frame;         // its next frame, carrying the counter
  unsigned bits = 0;      // and that frame's length on the bus
  void PrepareFrame() {
    frame.extended = spec.extended;
    frame.id = spec.id;
    frame.dlc = spec.length;
    for (int i = 0; i < 4; ++i)
      frame.data[i] = uint8_t(counter >> (8 * i));
    bits = FrameBits(frame);
  }
};

// The next frame to go on the bus.
struct Candidate {
  unsigned source;  // channel, or REMOTE_NODE
  CanFrame frame;
  uint32_t bitCycles;
  int64_t start;
  int64_t end;
};

struct Slot {
  uint8_t bytes[OBJECT_BUFFER_SIZE];
  bool frame;
};

class Simulator {
public:
  Simulator() : rx_(RX_FIFO_SIZE) {}
  ~Simulator() { Close(); }

  uint32_t SetEvent(intptr_t event);
  uint32_t Write(const uint8_t *object);
  uint32_t Read(uint8_t *buffer);
  // Stops the timer thread, forgets the event and empties every FIFO.
  void Close();

private:
  uint32_t Handle(const uint8_t *object);
  uint32_t Open(const uint8_t *object);
  uint32_t Setup(const uint8_t *object);
  uint32_t BusOn(uint8_t channel);
  uint32_t BusOff(uint8_t channel);
  uint32_t Transmit(const uint8_t *object);

  int64_t Now() const;
  uint32_t TimeStamp(const Channel &ch, int64_t ns) const;
  bool Room(unsigned objects) const { return rxCount_ + objects <= RX_FIFO_SIZE; }
  uint8_t *Append(bool frame);  // the next slot, counted as filled
  void Push(const Object &object, bool frame);
  void PushFrame(unsigned channel, uint8_t oid, const CanFrame &frame, int64_t at);
  void PushStatus(unsigned channel, uint8_t status);
  void FlushOverflowNotices();
  void SignalIfNeeded();
  void GoBusOn(unsigned channel);
  void GoBusOff(unsigned channel);
  void UpdateRemoteNode(int64_t now);
  uint32_t BusBitCycles() const;
  bool NextCandidate(Candidate &out) const;
  void AdvanceBus(int64_t now);
  void Deliver(const Candidate &c);
  void Kick();
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stop_ = false;
  bool kicked_ = false;
  int64_t sleepingUntil_ = 0;

  bool open_ = false;
  Clock::time_point openedAt_;
  uint8_t board_ = 0;
  std::string firmware_;
  Channel ch_[CHANNELS];
  RemoteNode node_;
  int64_t busFree_ = 0;

  std::vector<Slot> rx_;
  unsigned rxHead_ = 0;
  unsigned rxCount_ = 0;
  unsigned rxFrames_ = 0;
  bool needSignal_ = false;

  int eventNumber_ = -1;  // the handle as the program registered it
  int eventFd_ = -1;      // our duplicate of it, signalled instead
};

int64_t Simulator::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - openedAt_).count();
}

uint32_t Simulator::TimeStamp(const Channel &ch, int64_t ns) const {
  return uint32_t(uint64_t(ns / 1000) / ch.tsResUs);
}

// ---- receive FIFO toward the program ----

uint8_t *Simulator::Append(bool frame) {
  if (rxCount_ == 0)
    needSignal_ = true;
  Slot &slot = rx_[(rxHead_ + rxCount_) % RX_FIFO_SIZE];
  slot.frame = frame;
  ++rxCount_;
  if (frame)
    ++rxFrames_;
  return slot.bytes;
}

void Simulator::Push(const Object &object, bool frame) {
  std::memcpy(Append(frame), object.bytes, object.bytes[OBJ_LEN]);
}

void Simulator::FlushOverflowNotices() {
  for (unsigned c = 0; c < CHANNELS; ++c) {
    if (ch_[c].overflowPending && rxFrames_ < RX_FRAME_LIMIT && Room(1)) {
      Object o(4, GID_CANL2, OID_CANL2_RECEIVER_OVERFLOW);
      o.bytes[3] = uint8_t(c);
      Push(o, false);
      ch_[c].overflowPending = false;
      ch_[c].lossAnnounced = true;
    }
  }
}

void Simulator::PushFrame(unsigned channel, uint8_t oid, const CanFrame &frame, int64_t at) {
  FlushOverflowNotices();
  Channel &ch = ch_[channel];
  if (ch.overflowPending || rxFrames_ >= RX_FRAME_LIMIT || !Room(1)) {
    // A notice still last in line for this channel covers this loss too.
    if (!ch.lossAnnounced)
      ch.overflowPending = true;
    return;
  }
  ch.lossAnnounced = false;
  // Built in place: this is the path of every frame.
  bool stamped = (ch.modes & MODE_TIME_STAMPS) != 0;
  uint8_t *b = Append(true);
  b[OBJ_LEN] = stamped ? 22 : 18;
  b[OBJ_GID] = GID_CANL2;
  b[OBJ_OID] = uint8_t(stamped ? oid + 2 : oid);
  b[FRAME_CHANNEL] = uint8_t(channel);
  FrameToObject(frame, b);
  if (stamped) {
    uint32_t t = TimeStamp(ch, at);
    for (int i = 0; i < 4; ++i)
      b[FRAME_TIME_STAMP + i] = uint8_t(t >> (8 * i));
  }
}

void Simulator::PushStatus(unsigned channel, uint8_t status) {
  Channel &ch = ch_[channel];
  if (!(ch.modes & MODE_ERROR_INDICATION))
    return;
  bool stamped = (ch.modes & MODE_TIME_STAMPS) != 0;
  Object o(stamped ? 10 : 6, GID_CANL2, stamped ? OID_CANL2_CHIP_STATUS_TS : OID_CANL2_CHIP_STATUS);
  o.bytes[3] = uint8_t(channel);
  o.bytes[4] = status;
  o.bytes[5] = 0;  // no controller error is ever simulated
  if (stamped)
    o.U32(6, TimeStamp(ch, Now()));
  Push(o, false);
}

void Simulator::SignalIfNeeded() {
  if (needSignal_ && eventFd_ >= 0)
    eventfd_write(eventFd_, 1);
  needSignal_ = false;
}

uint32_t Simulator::Read(uint8_t *buffer) {
  if (buffer == nullptr)
    return ST_ILLEGAL;
  std::lock_guard<std::mutex> lock(mu_);
  if (rxCount_ == 0)
    return ST_NO_OBJECT;
  Slot &slot = rx_[rxHead_];
  std::memcpy(buffer, slot.bytes, slot.bytes[OBJ_LEN]);
  rxHead_ = (rxHead_ + 1) % RX_FIFO_SIZE;
  --rxCount_;
  if (slot.frame)
    --rxFrames_;
  FlushOverflowNotices();
  SignalIfNeeded();
  return ST_OK;
}

uint32_t Simulator::SetEvent(intptr_t event) {
  std::lock_guard<std::mutex> lock(mu_);
  if (event == eventNumber_ && eventFd_ >= 0)
    return ST_OK;  // registered again after a wake-up
  if (event < 0 || event > INT_MAX)
    return ST_SET_EVENT;
  int fd = int(event);
  char link[64];
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, link, sizeof link - 1);
  if (n >= 0) {
    link[n] = 0;
    if (std::strcmp(link, "anon_inode:[eventfd]") != 0)
      return ST_SET_EVENT;
  }
  // A duplicate keeps the eventfd alive and ours: the program may close its
  // descriptor when its reader ends, and the number may then be reused.
  int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0)
    return ST_SET_EVENT;
  if (eventFd_ >= 0)
    close(eventFd_);
  eventFd_ = dup;
  eventNumber_ = fd;
  if (rxCount_ > 0)
    eventfd_write(eventFd_, 1);
  return ST_OK;
}

// ---- requests ----

uint32_t Simulator::Write(const uint8_t *object) {
  if (object == nullptr || object[OBJ_LEN] < 3)
    return ST_ILLEGAL;
  int len = RequestLength(object[OBJ_GID], object[OBJ_OID]);
  if (len < 0 || object[OBJ_LEN] != len)
    return ST_ILLEGAL;
  if (object[OBJ_GID] == GID_DRIVER && object[OBJ_OID] == OID_DRIVER_CLOSE) {
    Close();
    return ST_OK;
  }
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t status = Handle(object);
  SignalIfNeeded();
  return status;
}

uint32_t Simulator::Handle(const uint8_t *o) {
  uint8_t gid = o[OBJ_GID];
  uint8_t oid = o[OBJ_OID];
  if (gid == GID_CANL2 && oid != OID_CANL2_CHANNEL_INFO_REQ && o[3] >= CHANNELS)
    return ST_ILLEGAL;
  if (gid == GID_DRIVER && oid == OID_DRIVER_OPEN)
    return Open(o);
  if (!open_)
    return ST_STATE;
  if (oid != OID_CANL2_TRANSMIT && !Room(1))  // room for an answer or event
    return ST_BUFFER_FULL;

  if (gid == GID_DRIVER) {  // interface information
    Object a(0, GID_DRIVER, OID_DRIVER_INTERFACE_INFO);
    a.bytes[3] = 2;  // InterfaceType: two CAN channels
    a.U32(4, 0);     // Address: none, the board is simulated
    a.bytes[8] = board_;
    a.Text(9, 9, "QZSIM2");
    a.Text(18, 9, "qzsim");
    a.TailText(27, "qzsim simulated 2-channel CAN interface");
    Push(a, false);
    return ST_OK;
  }
  if (gid == GID_GLOB) {  // device information
    Object a(0, GID_GLOB, OID_GLOB_DEVICE_INFO);
    a.Text(3, 9, firmware_);
    a.Text(12, 9, "QZSIMFW");
    a.Text(21, 6, "1.0");
    a.TailText(27, firmware_ == "C1K1"
                       ? "CAN layer 2, 2 channels, 1 ISO 9141 channel (not simulated)"
                       : "CAN layer 2, 2 channels");
    Push(a, false);
    return ST_OK;
  }

  uint8_t channel = o[3];
  switch (oid) {
  case OID_CANL2_CHANNEL_INFO_REQ:
    if (channel >= CHANNELS) {
      Object a(0, GID_GLOB, OID_GLOB_GENERAL_ERROR);
      a.TailText(3, "ChannelInfo: channel " + std::to_string(channel) +
                        " does not exist (qzsim has channels 0 and 1)");
      Push(a, false);
    } else {
      Object a(10, GID_CANL2, OID_CANL2_CHANNEL_INFO);
      a.bytes[3] = channel;
      a.bytes[4] = CHIP_TYPE;
      a.bytes[5] = DEF_CONF_REG;
      a.U32(6, CLOCK_KHZ);
      Push(a, false);
    }
    return ST_OK;
  case OID_CANL2_SETUP:
    return Setup(o);
  case OID_CANL2_BUS_ON:
    return BusOn(channel);
  case OID_CANL2_BUS_OFF:
    return BusOff(channel);
  case OID_CANL2_TRANSMIT:
    return Transmit(o);
  case OID_CANL2_TX_FIFO_SIZE: {
    Object a(6, GID_CANL2, OID_CANL2_TX_FIFO_SIZE_ANSWER);
    a.bytes[3] = channel;
    a.U16(4, TX_FIFO_SIZE);
    Push(a, false);
    return ST_OK;
  }
  }
  return ST_ILLEGAL;  // not reached: RequestLength knows only the cases above
}

uint32_t Simulator::Open(const uint8_t *o) {
  const uint8_t *firmware = o + 4;
  if (!Terminated(firmware, 9) || !Terminated(o + 13, 14))
    return ST_ILLEGAL;
  if (open_)
    return ST_STATE;
  uint8_t board = o[3];
  if (board > 9)
    return ST_BOARD_NUMBER;
  if (!Room(1))
    return ST_BUFFER_FULL;

  std::string code(reinterpret_cast<const char *>(firmware));
  TrafficSpec traffic;
  std::string reason;
  if (board != SIM_BOARD)
    reason = "no board " + std::to_string(board) + ": qzsim simulates board 0 only";
  else if (code != "CL21" && code != "C1K1")
    reason = "firmware '" + code + "' not known: qzsim loads CL21 or C1K1";
  else
    reason = ParseTraffic(std::getenv("QZSIM_TRAFFIC"), traffic);

  if (reason.empty()) {
    openedAt_ = Clock::now();
    board_ = board;
    firmware_ = code;
    for (Channel &ch : ch_)
      ch = Channel();
    node_ = RemoteNode();
    node_.spec = traffic;
    node_.PrepareFrame();
    busFree_ = 0;
    stop_ = false;
    kicked_ = false;
    sleepingUntil_ = 0;
    try {
      thread_ = std::thread(&Simulator::Run, this);
      open_ = true;
    } catch (const std::system_error &) {
      reason = "qzsim cannot start its bus thread";
    }
  }
  Object a(0, GID_DRIVER, OID_DRIVER_OPEN_ANSWER);
  a.TailText(3, reason);
  Push(a, false);
  return ST_OK;
}

void Simulator::Close() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
    thread = std::move(thread_);
  }
  if (thread.joinable())
    thread.join();
  std::lock_guard<std::mutex> lock(mu_);
  open_ = false;
  for (Channel &ch : ch_)
    ch = Channel();
  node_ = RemoteNode();
  rxHead_ = rxCount_ = rxFrames_ = 0;
  needSignal_ = false;
  if (eventFd_ >= 0)
    close(eventFd_);
  eventFd_ = -1;
  eventNumber_ = -1;
}

uint32_t Simulator::Setup(const uint8_t *o) {
  // Up to three objects: bus-off event, answer, bus-on event.
  if (!Room(3))
    return ST_BUFFER_FULL;
  unsigned c = o[3];
  Channel &ch = ch_[c];
  // Setting a channel up resets its controller: off the bus, FIFO emptied.
  bool wasOn = ch.busOn;
  ch.busOn = false;
  ch.fifoCount = 0;
  ch.modes = o[8] & 0x0F;
  uint16_t res = uint16_t(o[10] | o[11] << 8);
  ch.tsResUs = res != 0 ? res : DEFAULT_TS_RES_US;
  ch.bitCycles = BitCycles(o[5], o[6]);
  ch.setUp = true;
  if (wasOn)
    PushStatus(c, STATUS_BUS_OFF);
  UpdateRemoteNode(Now());

  Object a(6, GID_CANL2, OID_CANL2_SETUP_ANSWER);
  a.bytes[3] = uint8_t(c);
  a.U16(4, ch.tsResUs);
  Push(a, false);
  if (ch.modes & MODE_AUTO_BUS_ON)
    GoBusOn(c);
  return ST_OK;
}

uint32_t Simulator::BusOn(uint8_t channel) {
  Channel &ch = ch_[channel];
  if (!ch.setUp) {
    Object a(0, GID_GLOB, OID_GLOB_GENERAL_ERROR);
    a.TailText(3, "BusOn: channel " + std::to_string(channel) + " is not set up");
    Push(a, false);
  } else if (!ch.busOn) {
    GoBusOn(channel);
  }
  return ST_OK;
}

uint32_t Simulator::BusOff(uint8_t channel) {
  if (ch_[channel].busOn)
    GoBusOff(channel);
  return ST_OK;
}

void Simulator::GoBusOn(unsigned channel) {
  Channel &ch = ch_[channel];
  int64_t now = Now();
  ch.busOn = true;
  ch.busOnAt = now;
  PushStatus(channel, STATUS_BUS_ON);
  UpdateRemoteNode(now);
  Kick();
}

void Simulator::GoBusOff(unsigned channel) {
  Channel &ch = ch_[channel];
  ch.busOn = false;
  ch.fifoCount = 0;  // frames not yet sent are lost with the controller reset
  PushStatus(channel, STATUS_BUS_OFF);
  UpdateRemoteNode(Now());
}

uint32_t Simulator::Transmit(const uint8_t *o) {
  Channel &ch = ch_[o[3]];
  if (ch.fifoCount == TX_FIFO_SIZE)
    return ST_BUFFER_FULL;
  TxEntry &e = ch.fifo[(ch.fifoHead + ch.fifoCount) % TX_FIFO_SIZE];
  e.frame = FrameFromObject(o);
  e.bits = FrameBits(e.frame);
  e.writtenAt = Now();
  ++ch.fifoCount;
  if (ch.busOn)
    Kick();
  return ST_OK;
}

// ---- the bus ----

// The remote node sends while any channel is on the bus (someone must
// acknowledge its frames); its schedule restarts when the bus comes back.
void Simulator::UpdateRemoteNode(int64_t now) {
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
uint32_t Simulator::BusBitCycles() const {
  for (const Channel &ch : ch_)
    if (ch.busOn)
      return ch.bitCycles;
  return 0;
}

bool Simulator::NextCandidate(Candidate &out) const {
  bool found = false;
  auto consider = [&](unsigned source, const CanFrame &frame, unsigned bits, uint32_t bitCycles,
                      int64_t ready) {
    int64_t start = std::max(busFree_, ready);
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
    uint64_t ns = uint64_t(bits) * bitCycles * 1000000u / CLOCK_KHZ;
    out.end = start + int64_t(ns);
  };
  for (unsigned c = 0; c < CHANNELS; ++c) {
    const Channel &ch = ch_[c];
    if (ch.busOn && ch.fifoCount > 0) {
      const TxEntry &e = ch.fifo[ch.fifoHead];
      consider(c, e.frame, e.bits, ch.bitCycles, std::max(e.writtenAt, ch.busOnAt));
    }
  }
  if (node_.active)
    consider(REMOTE_NODE, node_.frame, node_.bits, BusBitCycles(), node_.nextReady);
  return found;
}

void Simulator::Deliver(const Candidate &c) {
  busFree_ = c.end;
  if (c.source < CHANNELS) {
    Channel &tx = ch_[c.source];
    tx.fifoHead = (tx.fifoHead + 1) % TX_FIFO_SIZE;
    --tx.fifoCount;
    if (tx.modes & MODE_TX_CONFIRMATION)
      PushFrame(c.source, OID_CANL2_TX_CONFIRM, c.frame, c.end);
  } else {
    ++node_.counter;
    node_.PrepareFrame();
    ++node_.sent;
    if (node_.spec.full) {
      node_.nextReady = c.end;
    } else {
      if (node_.sent == node_.spec.rate) {  // keep the product below small
        node_.base += 1000000000;
        node_.sent = 0;
      }
      int64_t nominal = node_.base + int64_t(node_.sent * 1000000000ull / node_.spec.rate);
      if (nominal < c.end) {  // fell behind: go on from here
        node_.base = c.end;
        node_.sent = 0;
        nominal = c.end;
      }
      node_.nextReady = nominal;
    }
  }
  for (unsigned r = 0; r < CHANNELS; ++r) {
    if (r != c.source && ch_[r].busOn && ch_[r].bitCycles == c.bitCycles)
      PushFrame(r, OID_CANL2_RX_FRAME, c.frame, c.end);
  }
}

void Simulator::AdvanceBus(int64_t now) {
  Candidate c;
  while (NextCandidate(c) && c.end <= now)
    Deliver(c);
}

// Wakes the timer thread when it sleeps longer than a tick, so that new bus
// work is not left waiting behind a long sleep.
void Simulator::Kick() {
  if (sleepingUntil_ > Now() + TICK_NS) {
    kicked_ = true;
    cv_.notify_all();
  }
}

void Simulator::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    int64_t now = Now();
    AdvanceBus(now);
    SignalIfNeeded();
    Candidate next;
    auto woken = [this] { return stop_ || kicked_; };
    if (!NextCandidate(next)) {
      sleepingUntil_ = INT64_MAX;
      cv_.wait(lock, woken);
    } else {
      sleepingUntil_ = std::max(next.end, now + TICK_NS);
      cv_.wait_until(lock, openedAt_ + std::chrono::nanoseconds(sleepingUntil_), woken);
    }
    kicked_ = false;
  }
}

Simulator *g_simulator = nullptr;

__attribute__((constructor)) void Load() { g_simulator = new Simulator(); }

// Runs at dlclose and at process exit: the timer thread must be gone before
// the code it runs is unmapped.
__attribute__((destructor)) void Unload() {
  delete g_simulator;
  g_simulator = nullptr;
}

}  // namespace
}  // namespace qzsim

extern "C" {

__attribute__((visibility("default"))) uint32_t QZSETEVENT(intptr_t event) {
  return qzsim::g_simulator->SetEvent(event);
}

__attribute__((visibility("default"))) uint32_t QZWROBJECT(const uint8_t *object) {
  return qzsim::g_simulator->Write(object);
}

__attribute__((visibility("default"))) uint32_t QZRDOBJECT(uint8_t *buffer) {
  return qzsim::g_simulator->Read(buffer);
}

}  // extern "C"
