// socketcan's receive thread: one thread waits on both channels' sockets
// (epoll) and reads them in turn, a bounded batch (recvmmsg) of each at a
// time, into the driver core's FIFO: a busy channel never starves the other.
// While the FIFO has no room for a batch it waits: frames then stay in the
// kernel's socket queues, which are far larger, and only the kernel drops
// (and counts, SO_RXQ_OVFL and SO_MEMINFO) what does not fit there. Those
// drops, and a controller's own overflow, go to the core as losses before
// the FIFO: a receiver-overflow notice each, and the count a bus off reports.
// Time stamps count from the open on the monotonic clock: the kernel's
// receive times, on the system clock that may be set, are converted.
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

// Messages read by one recvmmsg call: a channel's turn.
constexpr unsigned BATCH = 64;
// After a round of reading, the receive thread lets this much time pass
// before it reads again: under load each wake-up of the program's reader then
// carries a batch of frames instead of one, and the kernel's socket queue
// holds the frames meanwhile. A frame after a quiet spell is read at once.
// Every wake-up of this thread and of the reader costs far more than a frame
// (in a virtual machine above all, where an idle processor woken or a timer
// set leaves the guest): 10 ms bounds them to 100 a second under any load,
// and stays below what a person watching the lines can tell.
constexpr long COALESCE_NS = 10000000;
// While a busy bus keeps the thread reading, the program's reader is woken
// after this many frames at the latest (a third of the FIFO's frames).
constexpr unsigned SIGNAL_FRAMES = 16 * BATCH;

struct Batch {
  mmsghdr msgs[BATCH];
  iovec iov[BATCH];
  canfd_frame frames[BATCH];  // classic frames take the first CAN_MTU bytes
  alignas(cmsghdr) char control[BATCH][CMSG_SPACE(sizeof(scm_timestamping)) +
                                       CMSG_SPACE(sizeof(uint32_t)) + 64];
};

int64_t RealtimeNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The clocks as one batch sees them: the kernel's stamps are on the system
// clock, which may be set at any time; the time stamps are not.
struct BatchClock {
  int64_t now;          // since the open
  int64_t realToOpen;   // a system-clock time minus this: since the open
};

BatchClock ReadClock(const Board &board) {
  int64_t mono = MonotonicNs();
  int64_t real = RealtimeNs();
  return {mono - board.openedAtNs, real - mono + board.openedAtNs};
}

// What the kernel attached to a message: its receive time on the system
// clock and the adapter's own stamp (0 where none), the socket's drop count.
struct Control {
  int64_t softwareNs = 0;
  int64_t hardwareNs = 0;
  bool haveDrops = false;
  uint32_t drops = 0;
};

Control ReadControl(msghdr *msg) {
  Control control;
  for (cmsghdr *cm = CMSG_FIRSTHDR(msg); cm != nullptr; cm = CMSG_NXTHDR(msg, cm)) {
    if (cm->cmsg_level != SOL_SOCKET)
      continue;
    if (cm->cmsg_type == SO_RXQ_OVFL) {
      std::memcpy(&control.drops, CMSG_DATA(cm), sizeof control.drops);
      control.haveDrops = true;
    } else if (cm->cmsg_type == SO_TIMESTAMPING) {
      scm_timestamping stamps;
      std::memcpy(&stamps, CMSG_DATA(cm), sizeof stamps);
      control.softwareNs = int64_t(stamps.ts[0].tv_sec) * 1000000000 + stamps.ts[0].tv_nsec;
      control.hardwareNs = int64_t(stamps.ts[2].tv_sec) * 1000000000 + stamps.ts[2].tv_nsec;
    }
  }
  return control;
}

// A message's time stamp, since the open: the adapter's stamp where it has
// one (its clock carried onto the time since the open by the offset seen at
// the first frame that had both stamps), else the kernel's receive time taken
// off the system clock, else the batch's moment. Never later than now (the
// system clock was set back since the frame came) and never before the
// channel's last stamp (set forward): stamps always increase.
int64_t Stamp(Channel &c, const BatchClock &clock, const Control &control) {
  int64_t ns = clock.now;
  if (control.hardwareNs != 0 && !c.haveHwOffset && control.softwareNs != 0) {
    c.hwOffsetNs = control.softwareNs - clock.realToOpen - control.hardwareNs;
    c.haveHwOffset = true;
  }
  if (control.hardwareNs != 0 && c.haveHwOffset)
    ns = control.hardwareNs + c.hwOffsetNs;
  else if (control.softwareNs != 0)
    ns = control.softwareNs - clock.realToOpen;
  if (ns > clock.now)
    ns = clock.now;
  if (ns < c.lastStampNs)
    ns = c.lastStampNs;
  c.lastStampNs = ns;
  return ns;
}

void HandleMessage(DriverCore &core, Board &board, unsigned channel, const BatchClock &clock,
                   mmsghdr &m, const canfd_frame *fd) {
  Channel &c = board.ch[channel];
  msghdr *msg = &m.msg_hdr;
  Control control = ReadControl(msg);
  // Frames still queued when the channel went off the bus were received
  // while it was on: they are delivered too (the filters keep new ones out).
  if (control.haveDrops)
    KernelDrops(core, board, channel, control.drops);
  if (m.msg_len == CANFD_MTU) {
    FdFrameReceived(core, channel);
    return;
  }
  if (m.msg_len != CAN_MTU)
    return;
  const can_frame *frame = reinterpret_cast<const can_frame *>(fd);
  int64_t ns = Stamp(c, clock, control);
  if (frame->can_id & CAN_ERR_FLAG) {
    const CoreChannel &before = core.Channel(channel);
    ErrorFrameEffect e = ErrorFrameToStatus(frame, before.status, before.state);
    if (e.rxOverflow)
      core.NoteLoss(channel, 0);
    if (e.statusEvent)
      core.Status(channel, e.status, e.chipError, e.state, ns);
    return;
  }
  CanFrame f;
  KernelToFrame(frame, &f);
  if (msg->msg_flags & MSG_CONFIRM)  // the channel's own frame, looped back
    core.Confirmed(channel, f, ns);
  else
    core.Received(channel, f, ns);
}

bool Stopping(const Board &board) { return board.stop.load(std::memory_order_acquire); }

// A channel's turn: one batch from its socket into the FIFO, once the FIFO
// has room for it. True when the socket may hold more. The program's event
// is signalled by the caller once per round (*signalDue), and before a wait
// for room, which only the program's reads can make.
bool ReadBatch(DriverCore &core, Board &board, unsigned channel, Batch &b, unsigned *got,
               bool *signalDue) {
  *got = 0;
  int fd;
  {
    std::unique_lock<std::mutex> lock(core.Mutex());
    fd = board.ch[channel].fd;
    if (!core.FrameRoom(BATCH) && *signalDue) {
      lock.unlock();
      core.SignalEvent();
      *signalDue = false;
      lock.lock();
    }
    core.WaitForFrameRoom(lock, BATCH, [&board] { return Stopping(board); });
    if (Stopping(board))
      return false;
  }
  for (unsigned i = 0; i < BATCH; ++i) {
    msghdr &h = b.msgs[i].msg_hdr;
    h.msg_controllen = sizeof b.control[i];
    h.msg_flags = 0;
  }
  int n = recvmmsg(fd, b.msgs, BATCH, MSG_DONTWAIT, nullptr);
  int error = n < 0 ? errno : 0;
  if (error == EINTR)
    return true;
  std::lock_guard<std::mutex> lock(core.Mutex());
  if (n > 0) {
    BatchClock clock = ReadClock(board);
    for (int i = 0; i < n; ++i)
      HandleMessage(core, board, channel, clock, b.msgs[i], &b.frames[i]);
    *got = unsigned(n);
  }
  if (n < int(BATCH)) {
    // Empty: drops after the last frame read are counted now, not only
    // with the next frame.
    KernelDrops(core, board, channel, SocketDrops(fd));
    if (error != 0 && error != EAGAIN)
      SocketError(core, channel, error);
  }
  *signalDue = core.TakeSignalDue() || *signalDue;
  return n == int(BATCH);
}

// An error the kernel set on a socket (its link went down or away) makes
// it ready; reading the error clears it.
void TakeSocketError(DriverCore &core, Board &board, unsigned channel) {
  int error = 0;
  socklen_t length = sizeof error;
  std::lock_guard<std::mutex> lock(core.Mutex());
  int fd = board.ch[channel].fd;
  if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
    SocketError(core, channel, error);
    core.SignalIfNeeded();
  }
}

unsigned OpenChannels(DriverCore &core, const Board &board) {
  std::lock_guard<std::mutex> lock(core.Mutex());
  unsigned open = 0;
  for (const Channel &c : board.ch)
    open += c.fd >= 0 ? 1 : 0;
  return open;
}

// The epoll tag of the wake-up eventfd; the channels' sockets carry their
// channel number.
constexpr uint32_t WAKE_TAG = CHANNEL_COUNT;

void ReceiveLoop(DriverCore *core, Board *board) {
  Batch *batch = new Batch();
  for (unsigned i = 0; i < BATCH; ++i) {
    batch->iov[i].iov_base = &batch->frames[i];
    batch->iov[i].iov_len = sizeof batch->frames[i];
    msghdr &h = batch->msgs[i].msg_hdr;
    h.msg_name = nullptr;
    h.msg_namelen = 0;
    h.msg_iov = &batch->iov[i];
    h.msg_iovlen = 1;
    h.msg_control = batch->control[i];
  }
  epoll_event events[CHANNEL_COUNT + 1];
  while (!Stopping(*board)) {
    int n = epoll_wait(board->epollFd, events, CHANNEL_COUNT + 1, -1);
    bool ready[CHANNEL_COUNT] = {};
    unsigned frames = 0;
    unsigned signalledAt = 0;
    bool signalDue = false;
    // Rounds of a batch of each ready channel, until none is ready. While
    // one is, the others are looked at again between rounds: one that had
    // nothing a round ago takes its turn as soon as it has frames, however
    // busy the other.
    for (;;) {
      for (int i = 0; i < n; ++i) {
        uint32_t tag = events[i].data.u32;
        if (tag == WAKE_TAG)
          continue;
        if (events[i].events & EPOLLERR)
          TakeSocketError(*core, *board, tag);
        if (events[i].events & EPOLLIN)
          ready[tag] = true;
      }
      unsigned more = 0;  // channels that may hold more
      for (unsigned ch = 0; ch < CHANNEL_COUNT && !Stopping(*board); ++ch) {
        if (!ready[ch])
          continue;
        unsigned got;
        ready[ch] = ReadBatch(*core, *board, ch, *batch, &got, &signalDue);
        frames += got;
        more += ready[ch] ? 1 : 0;
      }
      // The program's reader is woken once the channels have no more, and
      // after every few batches of a busy bus.
      if (signalDue && (more == 0 || frames - signalledAt >= SIGNAL_FRAMES)) {
        core->SignalEvent();
        signalDue = false;
        signalledAt = frames;
      }
      if (more == 0 || Stopping(*board))
        break;
      n = 0;
      if (more < OpenChannels(*core, *board))
        n = epoll_wait(board->epollFd, events, CHANNEL_COUNT + 1, 0);
    }
    if (frames > 0 && !Stopping(*board)) {
      timespec pause = {0, COALESCE_NS};
      nanosleep(&pause, nullptr);
    }
  }
  delete batch;
}

} // namespace

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t NowSinceOpen() { return MonotonicNs() - TheBoard().openedAtNs; }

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

// The kernel's count is 32 bits and only grows (until it wraps): a count
// newer than another is ahead of it by less than half the range.
void KernelDrops(DriverCore &core, Board &board, unsigned channel, uint32_t drops) {
  Channel &c = board.ch[channel];
  int32_t newer = int32_t(drops - c.kernelDrops);
  if (newer <= 0)
    return;
  core.NoteLoss(channel, uint32_t(newer));
  c.kernelDrops = drops;
}

void KernelDropsBaseline(Board &board, unsigned channel) {
  Channel &c = board.ch[channel];
  uint32_t drops = SocketDrops(c.fd);
  if (int32_t(drops - c.kernelDrops) > 0)
    c.kernelDrops = drops;
}

} // namespace socketcan
