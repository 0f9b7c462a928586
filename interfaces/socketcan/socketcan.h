// What socketcan's parts share: the board's state beside the driver core's,
// and the functions each part offers the others.
//
//   socketcan.cpp  the operations table, the open and the one teardown
//   channel.cpp    a channel: its socket, filters, link, bit timing, sending
//   receiver.cpp   the receive thread: sockets to the core's FIFO, losses
#pragma once
#include <atomic>
#include <cstdint>
#include <net/if.h>
#include <thread>

#include "protocol/bit_timing.h"

#include "interfaces/common/driver_core.h"

namespace socketcan {

// What socketcan keeps of a channel; the core keeps its modes and state.
struct Channel {
  char name[IFNAMSIZ] = {};
  int fd = -1;                  // the raw CAN socket, -1 until opened
  int boundIndex = 0;           // the interface it is bound to
  bool lost = false;            // its link went away: bound again at the next use
  bool changedTiming = false;   // the driver set the bit timing
  BitTiming timing = {};        // the one it set
  int broughtUpIndex = 0;       // the link the driver brought up, else 0
  uint32_t kernelDrops = 0;     // the socket's newest drop count seen
  uint64_t fdFrames = 0;        // CAN FD frames received since bus on
  bool fdTold = false;          // and said so since bus on
  int64_t lastStampNs = 0;      // the newest time stamp given, since the open
  bool haveHwOffset = false;    // the adapter's stamps mapped onto the time since the open
  int64_t hwOffsetNs = 0;
};

// The open board: two channels, the receive thread and what it waits on.
struct Board {
  Channel ch[CHANNEL_COUNT];
  int64_t openedAtNs = 0;  // CLOCK_MONOTONIC: time stamps never step
  int epollFd = -1;
  int wakeFd = -1;         // an eventfd that wakes the receive thread
  std::atomic<bool> stop{false};
  std::thread thread;
};

// The one board of the library (socketcan.cpp). Its channels' sockets and
// names are changed only by requests, with the core's mutex held, while the
// receive thread reads them under that mutex.
Board &TheBoard();

// ---- time (receiver.cpp) ----

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();
// Nanoseconds since the open on the monotonic clock, for the core's time
// stamps (the kernel's receive times, on the system clock, are converted).
int64_t NowSinceOpen();

// ---- the receive thread (receiver.cpp) ----

// What it waits on: the epoll set (the channels' sockets join it as they
// are opened) and the eventfd that wakes it. 0 or an errno value.
int OpenReceiver(Board &board);
// Starts the thread; false when it cannot be started.
bool StartReceiver(DriverCore &core, Board &board);
// Stops and joins the thread if it runs, and closes what it waited on.
// Without the core's mutex; in any state.
void CloseReceiver(DriverCore &core, Board &board);
// The drop count of a socket (SO_MEMINFO), 0 when the kernel cannot tell.
uint32_t SocketDrops(int fd);
// A drop count seen for the channel's socket, with a frame or from the
// socket itself: the frames dropped since the newest count seen are the
// core's to count and notice. An older count (a frame queued before that
// one) adds nothing. With the mutex held.
void KernelDrops(DriverCore &core, Board &board, unsigned channel, uint32_t drops);
// At bus on: the drops so far are before it, not losses of the bus on.
void KernelDropsBaseline(Board &board, unsigned channel);

// ---- channels (channel.cpp), with the core's mutex held ----

// Opens the channel's socket if it has none and registers it with the
// receive thread. Returns 0 or an errno value; ENODEV when the interface does
// not exist, ENOTSUP when it is no CAN one.
int OpenChannelSocket(Board &board, unsigned channel);
// The operations of the driver core that concern one channel.
bool UseChannel(DriverCore &core, unsigned channel, const char *request);
void SetUp(DriverCore &core, unsigned channel, const SetupRequest &setup, int64_t now);
void BusOn(DriverCore &core, unsigned channel, int64_t now);
void BusOff(DriverCore &core, unsigned channel, int64_t now);
uint32_t Transmit(DriverCore &core, unsigned channel, const CanFrame &frame, int64_t now);
void ChannelInfo(DriverCore &core, unsigned channel);
void TxFifoSize(DriverCore &core, unsigned channel);
// Closes the channel's socket and takes down a link the driver brought up.
void ReleaseChannel(Channel &channel);
// The receive thread saw an error on the channel's socket (ENODEV, ENETDOWN
// from the kernel): when its interface went away, or went down while the
// channel was on the bus, the channel is off the bus, said at once, and
// bound again at its next bus on.
void SocketError(DriverCore &core, unsigned channel, int error);
// CAN FD frames have no object: counted, and told once per bus on.
void FdFrameReceived(DriverCore &core, unsigned channel);

} // namespace socketcan
