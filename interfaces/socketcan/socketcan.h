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

#include "interfaces/common/driver_core.h"

namespace socketcan {

// What socketcan keeps of a channel; the core keeps its modes and state.
struct Channel {
  char name[IFNAMSIZ] = {};
  int fd = -1;                  // the raw CAN socket, -1 until opened
  bool changedTiming = false;   // the driver set the bit timing
  int broughtUpIndex = 0;       // the link the driver brought up, else 0
  uint32_t kernelDrops = 0;     // the socket's drop count as last seen
  bool haveHwOffset = false;    // hardware stamps mapped onto system time
  int64_t hwOffsetNs = 0;
};

// The open board: two channels, the receive thread and what it waits on.
struct Board {
  Channel ch[CHANNEL_COUNT];
  int64_t openedAtNs = 0;  // CLOCK_REALTIME, the clock of the kernel's stamps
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

int64_t RealNowNs();
// Nanoseconds since the open, for the core's time stamps.
int64_t SinceOpen(const Board &board, int64_t realNs);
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
// A drop count seen for the channel's socket: the frames dropped since the
// last one are the core's to count and notice. With the mutex held.
void KernelDrops(DriverCore &core, Board &board, unsigned channel, uint32_t drops);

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

} // namespace socketcan
