// The core that every driver library in this tree is built on: the three
// entry points, the request checks and their status codes, the open
// request's checks, the channels' special modes and time-stamp resolution,
// the receive FIFO with its loss accounting, the controller status events
// and the program's event. A library is a backend that fills a DriverOps
// table with what only it knows (how to open, set up, go on and off the bus,
// send, describe itself) and defines ThisDriver(). docs/driver-interface.md
// says how to write one.
//
// Status codes of QZWROBJECT (protocol/objects.h), checked in this order:
//   QZERR_ILLEGALOBJECT   a null pointer, a LEN other than the request's, an
//                         unknown GID/OID, a channel other than 0 and 1 (but
//                         in a channel-information request), an open request
//                         whose texts have no terminator
//   QZ_OK                 a close request: accepted in any state
//   QZERR_CHANNEL_OPEN    an open request while open; any other request while
//                         closed
//   QZERR_BOARDNUMBER     an open request's board number above 9
//   QZERR_WR_BUFFER_FULL  the FIFO has no room for what the request may add
//                         (a transmit request is not refused for that), or
//                         the backend's transmit queue is full
//   QZ_OK                 accepted; what goes wrong then is told by objects
// QZRDOBJECT: QZ_OK with an object, QZERR_RD_NO_OBJ_AVAILABLE when none waits,
// QZERR_ILLEGALOBJECT for a null buffer. QZSETEVENT: QZ_OK, or
// QZERR_SET_EVENT for a handle that is no event (the registration before
// stays).
//
// Threads: the entry points may be called from two threads (the program's
// reader reads while its main thread writes). One request is handled at a
// time. The core's mutex guards the FIFO, the channels and the event; the
// backend's own threads take it (Mutex()) before they touch the core.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "interfaces/common/rx_fifo.h"
#include "interfaces/driver_api.h"
#include "protocol/bit_timing.h"
#include "protocol/objects.h"

class DriverCore;

// A set-up request, read.
struct SetupRequest {
  uint8_t speedCode;
  uint8_t confReg;
  uint8_t modes;     // MODE_... bits, the others cleared
  uint16_t tsResUs;  // the time-stamp resolution in use: 0 asked gives the default
  BitTiming timing;  // BTR0/BTR1 at SJA1000_CLOCK_HZ
  uint8_t btr0, btr1;
};

// What the core keeps of a channel, reset at the open and the close.
struct CoreChannel {
  bool setUp = false;
  bool busOn = false;
  uint8_t modes = 0;  // of the last set-up
  uint16_t tsResUs = DEFAULT_TIME_STAMP_RES_US;
  uint8_t status = 0;          // controller status as last reported
  uint8_t state = CHIP_STATE_ACTIVE; // and its error state (CHIP_STATE_*)
  uint64_t lostUpstream = 0;   // frames lost before the FIFO since bus on (NoteLoss)
};

// What a backend does. Every operation but open and close is called with the
// core's mutex held, only while the interface is open, for a channel 0 or 1,
// with `now` the request's time in nanoseconds since the open. The FIFO has
// room for `requestObjects` objects when an operation runs (for a set-up,
// two more: the events around it); a backend adds its answer with
// core.Answer() and tells what went wrong with core.GeneralError().
struct DriverOps {
  const char *name;          // in texts: "channel 2 does not exist (<name> has ...)"
  unsigned rxFifoSize;       // the receive FIFO, in objects
  unsigned rxReserve;        // of which frames leave this many to other objects
  unsigned requestObjects;   // the most objects one request adds
  // Where frames are lost before they reach the FIFO ("the kernel's socket
  // queue"); a bus-off request then reports the channel's losses since its
  // bus on. Null: no such report.
  const char *upstreamLoss;

  // Nanoseconds since the open; the clock of the time stamps.
  int64_t (*now)();
  // Without the mutex. Opens the board: true, or false with the reason (for
  // the open answer, under 80 characters). After a false the core calls
  // close, so an open that fails half way need not undo anything itself.
  bool (*open)(DriverCore &core, uint8_t board, const char *firmware, char *reason,
               size_t reasonSize);
  // Without the mutex, in any state, also after a failed open and at the
  // library's unload: stops the backend's threads (they may take the mutex
  // until then) and gives back everything the open took.
  void (*close)(DriverCore &core);

  // Optional: whether the channel can be used for the request (a set-up or a
  // bus on); when not, the backend has said why with a GeneralError.
  bool (*useChannel)(DriverCore &core, unsigned channel, const char *request);
  // The channel's new set-up; the core has taken it off the bus before and
  // keeps its modes and resolution.
  void (*setUp)(DriverCore &core, unsigned channel, const SetupRequest &setup, int64_t now);
  void (*busOn)(DriverCore &core, unsigned channel, int64_t now);
  void (*busOff)(DriverCore &core, unsigned channel, int64_t now);
  // QZ_OK, or QZERR_WR_BUFFER_FULL when the frame cannot be queued now.
  uint32_t (*transmit)(DriverCore &core, unsigned channel, const CanFrame &frame, int64_t now);
  void (*interfaceInfo)(DriverCore &core);
  void (*deviceInfo)(DriverCore &core);
  void (*channelInfo)(DriverCore &core, unsigned channel);
  void (*txFifoSize)(DriverCore &core, unsigned channel);
};

class DriverCore {
public:
  // ops is kept, not copied: a table with static storage.
  explicit DriverCore(const DriverOps &ops);
  // Closes the interface, as a close request does: a program may release the
  // library without one.
  ~DriverCore();
  DriverCore(const DriverCore &) = delete;
  DriverCore &operator=(const DriverCore &) = delete;

  // The entry points.
  uint32_t SetEvent(intptr_t handle);
  uint32_t Write(const uint8_t *request);
  uint32_t Read(uint8_t *buffer);

  // ---- for backends; with the mutex held ----

  std::mutex &Mutex() { return mu_; }
  uint8_t Board() const { return board_; }
  const char *Firmware() const { return firmware_; }
  const CoreChannel &Channel(unsigned channel) const { return channels_[channel]; }

  // The slot for a request's answer (room is assured).
  uint8_t *Answer() { return fifo_.Append(); }
  // A GeneralError object, printf-style; dropped when the FIFO is full.
  void GeneralError(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // The controller's status changed: an event under error indication,
  // time-stamped under time stamps, that carries the error state (LEN 11;
  // `state` CHIP_STATE_*, agreeing with `status`). `ns` is the moment, since
  // the open.
  void Status(unsigned channel, uint8_t status, uint8_t chipError, uint8_t state, int64_t ns);
  // A frame received on the channel, or one it sent (confirmed only under
  // transmit confirmation), at `ns` since the open. With the FIFO full it is
  // lost, counted, and noticed.
  void Received(unsigned channel, const CanFrame &frame, int64_t ns);
  void Confirmed(unsigned channel, const CanFrame &frame, int64_t ns);
  // Frames of the channel were lost before they reached the FIFO (0: how
  // many is not known): counted since bus on, and noticed.
  void NoteLoss(unsigned channel, uint64_t frames);
  // The channel can no longer be on the bus (its link went away): off the
  // bus as a bus-off request takes it, with its event and its losses since
  // bus on, but without the backend's busOff. Nothing when it is off.
  void ChannelLost(unsigned channel, int64_t ns);
  // Signals the program's event if objects became waiting where none were.
  void SignalIfNeeded();
  // The same for a backend thread that signals only after it has let go of
  // the mutex (so that the program's reader, woken, does not find it held):
  // with the mutex, whether a signal is due; without it, SignalEvent().
  bool TakeSignalDue();
  void SignalEvent();
  // Whether `frames` more frames fit under the FIFO's frame limit.
  bool FrameRoom(unsigned frames) const { return fifo_.Frames() + frames <= fifo_.FrameLimit(); }
  // For a backend thread that would rather wait than lose frames: waits
  // until `frames` more fit under the FIFO's frame limit (the program's reads
  // make room) or stop() holds. WakeWaiters() makes the waiter look at stop().
  template <class Stop>
  void WaitForFrameRoom(std::unique_lock<std::mutex> &lock, unsigned frames, Stop stop) {
    ++roomWaiters_;
    room_.wait(lock, [&] { return stop() || FrameRoom(frames); });
    --roomWaiters_;
  }
  void WakeWaiters() { room_.notify_all(); }

private:
  uint32_t Open(const uint8_t *request);
  void Close();
  void TearDown();
  uint32_t Handle(const uint8_t *request, int64_t now);
  uint32_t SetUp(const uint8_t *request, int64_t now);
  void BusOn(unsigned channel, int64_t now);
  void GoBusOn(unsigned channel, int64_t now);
  void GoBusOff(unsigned channel, int64_t now);
  void WentOffBus(unsigned channel, int64_t now);
  bool UseChannel(unsigned channel, const char *request);
  uint32_t TimeStamp(unsigned channel, int64_t ns) const;
  void PushFrame(unsigned channel, uint8_t oid, const CanFrame &frame, int64_t ns);

  const DriverOps &ops_;
  std::mutex requests_;  // one request at a time, a close's wait for threads included
  std::mutex mu_;
  bool open_ = false;
  uint8_t board_ = 0;
  char firmware_[OPEN_FIRMWARE_CODE_WIDTH] = {};
  CoreChannel channels_[CHANNEL_COUNT];
  driver_core::RxFifo fifo_;
  DriverEventRegistration event_;  // changed with both mutexes held
  std::mutex signal_;              // for SignalEvent, which runs without mu_
  bool signalled_ = false;         // the event was signalled for the objects waiting
  std::condition_variable room_;
  unsigned roomWaiters_ = 0;
};

// Defined by each driver library: the one core its entry points use
// (interfaces/common/entry_points.cpp). Define the core after everything its
// operations use, in the same file, so that it is destroyed first.
DriverCore &ThisDriver();
