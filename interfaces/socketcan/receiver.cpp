// socketcan's receive thread: one thread waits on both channels' sockets
// (epoll) and reads them in batches (recvmmsg) into the driver core's FIFO.
// While the FIFO has no room for a batch it waits: frames then stay in the
// kernel's socket queues, which are far larger, and only the kernel drops
// (and counts, SO_RXQ_OVFL and SO_MEMINFO) what does not fit there. Those
// drops, and a controller's own overflow, go to the core as losses before
// the FIFO: a receiver-overflow notice each, and the count a bus off reports.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/can.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/sock_diag.h>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "interfaces/socketcan/conversions.h"
#include "interfaces/socketcan/socketcan.h"

namespace socketcan {
namespace {

// Frames read by one recvmmsg call.
constexpr unsigned BATCH = 64;
// After a round of reading, the receive thread lets this much time pass
// before it reads again: under load each wake-up of the program's reader then
// carries a batch of frames instead of one, and the kernel's socket queue
// holds the frames meanwhile. A frame after a quiet spell is read at once.
constexpr long COALESCE_NS = 2000000;

struct Batch {
  mmsghdr msgs[BATCH];
  iovec iov[BATCH];
  can_frame frames[BATCH];
  alignas(cmsghdr) char control[BATCH][CMSG_SPACE(sizeof(scm_timestamping)) +
                                       CMSG_SPACE(sizeof(uint32_t)) + 64];
};

// The message's receive time on the system clock (0 when the kernel gave
// none), and the socket's drop count when the kernel attached one.
void ReadControl(Channel &c, msghdr *msg, int64_t *ns, bool *haveDrops, uint32_t *drops) {
  *ns = 0;
  *haveDrops = false;
  for (cmsghdr *cm = CMSG_FIRSTHDR(msg); cm != nullptr; cm = CMSG_NXTHDR(msg, cm)) {
    if (cm->cmsg_level != SOL_SOCKET)
      continue;
    if (cm->cmsg_type == SO_RXQ_OVFL) {
      std::memcpy(drops, CMSG_DATA(cm), sizeof *drops);
      *haveDrops = true;
    } else if (cm->cmsg_type == SO_TIMESTAMPING) {
      scm_timestamping stamps;
      std::memcpy(&stamps, CMSG_DATA(cm), sizeof stamps);
      int64_t sw = int64_t(stamps.ts[0].tv_sec) * 1000000000 + stamps.ts[0].tv_nsec;
      int64_t hw = int64_t(stamps.ts[2].tv_sec) * 1000000000 + stamps.ts[2].tv_nsec;
      if (hw != 0) {
        // The adapter's clock, carried onto the system clock by the offset
        // seen at the first frame that had both.
        if (!c.haveHwOffset && sw != 0) {
          c.hwOffsetNs = sw - hw;
          c.haveHwOffset = true;
        }
        if (c.haveHwOffset)
          *ns = hw + c.hwOffsetNs;
      }
      if (*ns == 0)
        *ns = sw;
    }
  }
}

void HandleMessage(DriverCore &core, Board &board, unsigned channel, msghdr *msg,
                   const can_frame *frame) {
  Channel &c = board.ch[channel];
  int64_t ns;
  bool haveDrops;
  uint32_t drops;
  ReadControl(c, msg, &ns, &haveDrops, &drops);
  // Frames still queued when the channel went off the bus were received
  // while it was on: they are delivered too (the filters keep new ones out).
  if (haveDrops)
    KernelDrops(core, board, channel, drops);
  ns = SinceOpen(board, ns != 0 ? ns : RealNowNs());
  if (frame->can_id & CAN_ERR_FLAG) {
    ErrorFrameEffect e = ErrorFrameToStatus(frame, core.Channel(channel).status);
    if (e.rxOverflow)
      core.NoteLoss(channel, 0);
    if (e.statusEvent)
      core.Status(channel, e.status, e.chipError, ns);
    return;
  }
  CanFrame f;
  KernelToFrame(frame, &f);
  if (msg->msg_flags & MSG_CONFIRM)  // the channel's own frame, looped back
    core.Confirmed(channel, f, ns);
  else
    core.Received(channel, f, ns);
}

// Reads a channel's socket until it is empty, or until the receive thread is
// told to stop. Returns the number of messages read.
unsigned DrainSocket(DriverCore &core, Board &board, unsigned channel, Batch &b) {
  unsigned total = 0;
  for (;;) {
    int fd;
    {
      std::unique_lock<std::mutex> lock(core.Mutex());
      fd = board.ch[channel].fd;
      core.WaitForFrameRoom(lock, BATCH,
                            [&board] { return board.stop.load(std::memory_order_relaxed); });
      if (board.stop.load(std::memory_order_relaxed))
        return total;
    }
    for (unsigned i = 0; i < BATCH; ++i) {
      b.iov[i].iov_base = &b.frames[i];
      b.iov[i].iov_len = sizeof b.frames[i];
      msghdr &h = b.msgs[i].msg_hdr;
      h.msg_name = nullptr;
      h.msg_namelen = 0;
      h.msg_iov = &b.iov[i];
      h.msg_iovlen = 1;
      h.msg_control = b.control[i];
      h.msg_controllen = sizeof b.control[i];
      h.msg_flags = 0;
    }
    int n = recvmmsg(fd, b.msgs, BATCH, MSG_DONTWAIT, nullptr);
    if (n < 0 && errno == EINTR)
      continue;
    if (n > 0)
      total += unsigned(n);
    std::lock_guard<std::mutex> lock(core.Mutex());
    for (int i = 0; i < n; ++i) {
      if (b.msgs[i].msg_len >= CAN_MTU)
        HandleMessage(core, board, channel, &b.msgs[i].msg_hdr, &b.frames[i]);
    }
    if (n < int(BATCH)) {
      // Empty: drops after the last frame read are counted now, not only
      // with the next frame.
      KernelDrops(core, board, channel, SocketDrops(fd));
      core.SignalIfNeeded();
      return total;
    }
    core.SignalIfNeeded();
  }
}

// The epoll tag of the wake-up eventfd; the channels' sockets carry their
// channel number.
constexpr uint32_t WAKE_TAG = CHANNEL_COUNT;

void ReceiveLoop(DriverCore *core, Board *board) {
  Batch *batch = new Batch();
  epoll_event events[CHANNEL_COUNT + 1];
  while (!board->stop.load(std::memory_order_acquire)) {
    int n = epoll_wait(board->epollFd, events, CHANNEL_COUNT + 1, -1);
    unsigned frames = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t tag = events[i].data.u32;
      if (tag != WAKE_TAG)
        frames += DrainSocket(*core, *board, tag, *batch);
    }
    if (frames > 0 && !board->stop.load(std::memory_order_acquire)) {
      timespec pause = {0, COALESCE_NS};
      nanosleep(&pause, nullptr);
    }
  }
  delete batch;
}

} // namespace

int64_t RealNowNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t SinceOpen(const Board &board, int64_t realNs) { return realNs - board.openedAtNs; }

int64_t NowSinceOpen() { return SinceOpen(TheBoard(), RealNowNs()); }

int OpenReceiver(Board &board) {
  board.epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (board.epollFd < 0)
    return errno;
  board.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (board.wakeFd < 0)
    return errno;
  epoll_event wake = {};
  wake.events = EPOLLIN;
  wake.data.u32 = WAKE_TAG;
  return epoll_ctl(board.epollFd, EPOLL_CTL_ADD, board.wakeFd, &wake) == 0 ? 0 : errno;
}

bool StartReceiver(DriverCore &core, Board &board) {
  board.stop.store(false);
  try {
    board.thread = std::thread(ReceiveLoop, &core, &board);
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

void CloseReceiver(DriverCore &core, Board &board) {
  {
    std::lock_guard<std::mutex> lock(core.Mutex());
    board.stop.store(true, std::memory_order_release);
    core.WakeWaiters();
  }
  if (board.wakeFd >= 0)
    eventfd_write(board.wakeFd, 1);
  if (board.thread.joinable())
    board.thread.join();
  if (board.epollFd >= 0)
    close(board.epollFd);
  if (board.wakeFd >= 0)
    close(board.wakeFd);
  board.epollFd = board.wakeFd = -1;
}

uint32_t SocketDrops(int fd) {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) < 0 ||
      length < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1))
    return 0;
  return info[SK_MEMINFO_DROPS];
}

void KernelDrops(DriverCore &core, Board &board, unsigned channel, uint32_t drops) {
  Channel &c = board.ch[channel];
  if (drops == c.kernelDrops)
    return;
  core.NoteLoss(channel, uint32_t(drops - c.kernelDrops));
  c.kernelDrops = drops;
}

} // namespace socketcan
