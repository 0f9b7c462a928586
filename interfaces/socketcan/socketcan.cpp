// socketcan: a driver library for the CAN adapters that Linux drives as
// SocketCAN network interfaces (can0, can1, vcan0, vxcan0, ...).
//
// Channel 0 and 1 of board N are two interfaces (config.h). Each channel has
// a raw CAN socket, opened when the interface is opened (channel 0) or first
// used (channel 1). Bus on and bus off switch the socket's filters: a bus-off
// channel receives nothing, neither frames nor error frames. The bit timing of
// a set-up request is applied through rtnetlink where the kernel allows it
// (netlink.h); where it does not, a GeneralError says what the interface runs
// at and why.
//
// One receive thread waits on both sockets (epoll) and reads them in batches
// (recvmmsg) into one bounded FIFO toward the program. The kernel's drop count
// (SO_RXQ_OVFL, SO_MEMINFO) and frames that find the FIFO full both give a
// receiver-overflow object for their channel, and a bus-off request reports
// how many frames the channel lost since its bus on. The registered event is
// signalled whenever objects become waiting where none were.
//
// Status codes of QZWROBJECT: 0 accepted; 2 the socket's transmit queue is
// full (ENOBUFS) or the FIFO has no room for the answer; 4 the interface is
// not open (or already open, for an open request); 5 a board number above 9;
// 6 not a request of the catalogue, or a channel other than 0 and 1. QZRDOBJECT
// returns 0 with an object, 1 when none waits. QZSETEVENT returns 3 for a
// handle that is no eventfd.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/sock_diag.h>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#include "protocol/objects.h"
#include "interfaces/driver_api.h"
#include "interfaces/socketcan/config.h"
#include "interfaces/socketcan/conversions.h"
#include "interfaces/socketcan/netlink.h"

namespace {

constexpr uint32_t ST_OK = QZ_OK;
constexpr uint32_t ST_NO_OBJECT = QZERR_RD_NO_OBJ_AVAILABLE;
constexpr uint32_t ST_BUFFER_FULL = QZERR_WR_BUFFER_FULL;
constexpr uint32_t ST_SET_EVENT = QZERR_SET_EVENT;
constexpr uint32_t ST_STATE = QZERR_CHANNEL_OPEN;
constexpr uint32_t ST_BOARD_NUMBER = QZERR_BOARDNUMBER;
constexpr uint32_t ST_ILLEGAL = QZERR_ILLEGALOBJECT;

constexpr unsigned CHANNELS = CHANNEL_COUNT;
// The FIFO toward the program: below the program's own queue of 4000
// objects, so that a reader that paused on its full queue empties the FIFO in
// one burst and catches up. Frames leave the last RX_RESERVE slots to
// answers, events and overflow notices.
constexpr unsigned RX_FIFO_SIZE = 3072;
constexpr unsigned RX_RESERVE = 64;
constexpr unsigned RX_FRAME_LIMIT = RX_FIFO_SIZE - RX_RESERVE;
// Frames read by one recvmmsg call.
constexpr unsigned BATCH = 64;
// After a round of reading, the receive thread lets this much time pass
// before it reads again: under load each wake-up of the program's reader then
// carries a batch of frames instead of one, and the kernel's socket queue
// holds the frames meanwhile. A frame after a quiet spell is read at once.
constexpr long COALESCE_NS = 2000000;
// Socket receive buffer asked for: about 87000 frames (some 10 s of a busy
// 1 Mbit/s bus), so that a program that stalls for a moment loses nothing.
// Memory is taken only by frames that wait.
constexpr int RECEIVE_BUFFER_BYTES = 32 << 20;
constexpr uint16_t DEFAULT_TS_RES_US = DEFAULT_TIME_STAMP_RES_US;

// ChannelInfo values. SocketCAN has no configuration register: ConfReg of a
// set-up is not used and the default reported is 0.
constexpr uint8_t CHIP_VIRTUAL = 0;
constexpr uint8_t CHIP_SJA1000 = 1;
constexpr uint8_t CHIP_OTHER = 2;
constexpr uint8_t DEF_CONF_REG = 0x00;

constexpr uint32_t WAKE_TAG = CHANNELS; // epoll tag of the wake-up eventfd

struct Channel {
  char name[IFNAMSIZ];
  int fd = -1;
  bool setUp = false;
  bool busOn = false;
  uint8_t modes = 0;
  uint16_t tsResUs = DEFAULT_TS_RES_US;
  uint8_t status = 0;             // controller status as last reported
  bool changedTiming = false;     // the driver set the bit timing
  int broughtUpIndex = 0;         // the link the driver brought up, else 0
  uint32_t kernelDrops = 0;       // the socket's drop count as last seen
  uint64_t lostKernel = 0;        // since bus on
  uint64_t lostFifo = 0;          // since bus on
  bool overflowPending = false;   // frames lost, notice not yet queued
  bool lossAnnounced = false;     // the last object queued for it is a notice
  bool haveHwOffset = false;      // hardware stamps mapped onto system time
  int64_t hwOffsetNs = 0;
};

struct Slot {
  uint8_t bytes[OBJECT_BUFFER_SIZE];
  bool frame;
};

struct Driver {
  std::mutex mu;
  bool open = false;
  uint8_t board = 0;
  char firmware[OPEN_FIRMWARE_CODE_WIDTH] = {};
  int64_t openedAtNs = 0; // CLOCK_REALTIME, the clock of the kernel's stamps
  Channel ch[CHANNELS];

  Slot rx[RX_FIFO_SIZE];
  unsigned rxHead = 0;
  unsigned rxCount = 0;
  unsigned rxFrames = 0;
  bool needSignal = false;

  DriverEventRegistration event; // the program's event, held and signalled

  int epollFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stop{false};
  // The receive thread waits here while the FIFO has no room for a batch:
  // frames then stay in the kernel's socket queues, which are far larger,
  // and only the kernel drops (and counts) what does not fit there.
  std::condition_variable room;
  bool receiverWaiting = false;
  std::thread thread;
};

Driver *g_driver = nullptr;

int64_t RealNowNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t TimeStamp(const Driver &d, const Channel &c, int64_t ns) {
  return uint32_t(uint64_t((ns - d.openedAtNs) / 1000) / c.tsResUs);
}

// ---- the FIFO toward the program (called with the mutex held) ----

bool Room(const Driver &d, unsigned objects) { return d.rxCount + objects <= RX_FIFO_SIZE; }

uint8_t *Append(Driver &d, bool frame) {
  if (d.rxCount == 0)
    d.needSignal = true;
  Slot &slot = d.rx[(d.rxHead + d.rxCount) % RX_FIFO_SIZE];
  slot.frame = frame;
  ++d.rxCount;
  if (frame)
    ++d.rxFrames;
  return slot.bytes;
}

void PushGeneralError(Driver &d, const char *format, ...) {
  if (!Room(d, 1))
    return;
  char text[OBJECT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  BuildGeneralError(Append(d, false), text);
}

void PushStatus(Driver &d, unsigned channel, uint8_t status, uint8_t chipError, int64_t ns) {
  Channel &c = d.ch[channel];
  c.status = status;
  if (!(c.modes & MODE_ERROR_INDICATION) || !Room(d, 1))
    return;
  bool stamped = (c.modes & MODE_TIME_STAMPS) != 0;
  BuildChipStatus(Append(d, false), uint8_t(channel), status, chipError, stamped,
                  stamped ? TimeStamp(d, c, ns) : 0);
}

void FlushOverflowNotices(Driver &d) {
  for (unsigned n = 0; n < CHANNELS; ++n) {
    Channel &c = d.ch[n];
    if (c.overflowPending && d.rxFrames < RX_FRAME_LIMIT && Room(d, 1)) {
      BuildReceiverOverflow(Append(d, false), uint8_t(n));
      c.overflowPending = false;
      c.lossAnnounced = true;
    }
  }
}

// A loss on a channel: a notice goes in line now, or as soon as there is room.
void NoteLoss(Driver &d, unsigned channel) {
  Channel &c = d.ch[channel];
  if (c.lossAnnounced)
    return; // the notice still last in line for it covers this loss too
  c.overflowPending = true;
  FlushOverflowNotices(d);
}

// A new drop count of the channel's socket.
void KernelDrops(Driver &d, unsigned channel, uint32_t drops) {
  Channel &c = d.ch[channel];
  if (drops == c.kernelDrops)
    return;
  c.lostKernel += uint32_t(drops - c.kernelDrops);
  c.kernelDrops = drops;
  NoteLoss(d, channel);
}

// A frame (or confirmation) to go to the program; with a full FIFO it is lost.
uint8_t *FrameSlot(Driver &d, unsigned channel) {
  FlushOverflowNotices(d);
  Channel &c = d.ch[channel];
  if (c.overflowPending || d.rxFrames >= RX_FRAME_LIMIT || !Room(d, 1)) {
    ++c.lostFifo;
    NoteLoss(d, channel);
    return nullptr;
  }
  c.lossAnnounced = false;
  return Append(d, true);
}

void SignalIfNeeded(Driver &d) {
  if (d.needSignal)
    DriverEventSignal(d.event.event);
  d.needSignal = false;
}

uint32_t SocketDrops(int fd) {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) < 0 ||
      length < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1))
    return 0;
  return info[SK_MEMINFO_DROPS];
}

// ---- receiving ----

struct Batch {
  mmsghdr msgs[BATCH];
  iovec iov[BATCH];
  can_frame frames[BATCH];
  alignas(cmsghdr) char control[BATCH][CMSG_SPACE(sizeof(scm_timestamping)) +
                                       CMSG_SPACE(sizeof(uint32_t)) + 64];
};

// The message's receive time on the system clock, and the socket's drop count
// when the kernel attached one.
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

void HandleMessage(Driver &d, unsigned channel, msghdr *msg, const can_frame *frame) {
  Channel &c = d.ch[channel];
  int64_t ns;
  bool haveDrops;
  uint32_t drops;
  ReadControl(c, msg, &ns, &haveDrops, &drops);
  // Frames still queued when the channel went off the bus were received
  // while it was on: they are delivered too (the filters keep new ones out).
  if (haveDrops)
    KernelDrops(d, channel, drops);
  if (ns == 0)
    ns = RealNowNs();
  bool stamped = (c.modes & MODE_TIME_STAMPS) != 0;
  if (frame->can_id & CAN_ERR_FLAG) {
    ErrorFrameEffect e = ErrorFrameToStatus(frame, c.status);
    if (e.rxOverflow)
      NoteLoss(d, channel);
    if (e.statusEvent)
      PushStatus(d, channel, e.status, e.chipError, ns);
    else
      c.status = e.status;
    return;
  }
  bool own = (msg->msg_flags & MSG_CONFIRM) != 0;
  if (own && !(c.modes & MODE_TX_CONFIRMATION))
    return;
  uint8_t *slot = FrameSlot(d, channel);
  if (slot != nullptr)
    CanFrameToObject(frame, uint8_t(channel), own ? OID_CANL2_TX_CONFIRM : OID_CANL2_RX_FRAME,
                     stamped, stamped ? TimeStamp(d, c, ns) : 0, slot);
}

// Reads a channel's socket until it is empty, or until the receive thread is
// told to stop. Returns the number of messages read.
unsigned DrainSocket(Driver &d, unsigned channel, Batch &b) {
  unsigned total = 0;
  for (;;) {
    int fd;
    {
      std::unique_lock<std::mutex> lock(d.mu);
      fd = d.ch[channel].fd;
      d.receiverWaiting = true;
      d.room.wait(lock, [&d] {
        return d.stop.load(std::memory_order_relaxed) || d.rxFrames + BATCH <= RX_FRAME_LIMIT;
      });
      d.receiverWaiting = false;
      if (d.stop.load(std::memory_order_relaxed))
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
    std::lock_guard<std::mutex> lock(d.mu);
    for (int i = 0; i < n; ++i) {
      if (b.msgs[i].msg_len >= CAN_MTU)
        HandleMessage(d, channel, &b.msgs[i].msg_hdr, &b.frames[i]);
    }
    if (n < int(BATCH)) {
      // Empty: drops after the last frame read are counted now, not only
      // with the next frame.
      KernelDrops(d, channel, SocketDrops(fd));
      SignalIfNeeded(d);
      return total;
    }
    SignalIfNeeded(d);
  }
}

void ReceiveLoop(Driver *d) {
  Batch *batch = new Batch();
  epoll_event events[CHANNELS + 1];
  while (!d->stop.load(std::memory_order_acquire)) {
    int n = epoll_wait(d->epollFd, events, CHANNELS + 1, -1);
    unsigned frames = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t tag = events[i].data.u32;
      if (tag < CHANNELS)
        frames += DrainSocket(*d, tag, *batch);
    }
    if (frames > 0 && !d->stop.load(std::memory_order_acquire)) {
      timespec pause = {0, COALESCE_NS};
      nanosleep(&pause, nullptr);
    }
  }
  delete batch;
}

// ---- channels (called with the mutex held) ----

// Opens the channel's socket if it has none. Returns 0 or an errno value;
// ENODEV when the interface does not exist, ENOTSUP when it is no CAN one.
int OpenChannelSocket(Driver &d, unsigned channel) {
  Channel &c = d.ch[channel];
  if (c.fd >= 0)
    return 0;
  LinkState link;
  int error = QueryLink(c.name, &link);
  if (error != 0)
    return error;
  if (link.index == 0)
    return ENODEV;
  if (!link.isCan)
    return ENOTSUP;
  int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0)
    return errno;
  // Nothing is received until bus on.
  can_err_mask_t noErrors = 0;
  setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);
  setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &noErrors, sizeof noErrors);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  int bytes = RECEIVE_BUFFER_BYTES;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); // up to rmem_max
  sockaddr_can address = {};
  address.can_family = AF_CAN;
  address.can_ifindex = link.index;
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u32 = channel;
  // Set before the receive thread can see the socket ready.
  c.fd = fd;
  c.kernelDrops = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
      epoll_ctl(d.epollFd, EPOLL_CTL_ADD, fd, &event) < 0) {
    int e = errno;
    close(fd);
    c.fd = -1;
    return e;
  }
  return 0;
}

const char *HowToConfigure() {
  return "set SOCKETCAN_BOARD<n>=<if0>,<if1> or the registry, see docs/socketcan.md";
}

// The channel's socket for a request; a GeneralError when it cannot be had.
bool NeedChannel(Driver &d, unsigned channel, const char *request) {
  int error = OpenChannelSocket(d, channel);
  if (error == 0)
    return true;
  const char *name = d.ch[channel].name;
  if (error == ENODEV)
    PushGeneralError(d, "%s: channel %u: no interface %s (%s)", request, channel, name,
                     HowToConfigure());
  else if (error == ENOTSUP)
    PushGeneralError(d, "%s: channel %u: %s is not a CAN interface", request, channel, name);
  else
    PushGeneralError(d, "%s: channel %u: %s: %s", request, channel, name, std::strerror(error));
  return false;
}

void SetFilters(Channel &c, bool receive) {
  if (c.fd < 0)
    return;
  can_filter all = {0, 0};
  if (receive)
    setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_FILTER, &all, sizeof all);
  else
    setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);
  can_err_mask_t errors = receive && (c.modes & MODE_ERROR_INDICATION) ? CAN_ERR_MASK : 0;
  setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
}

void GoBusOn(Driver &d, unsigned channel) {
  Channel &c = d.ch[channel];
  LinkState link;
  if (QueryLink(c.name, &link) == 0 && link.index != 0 && !link.up) {
    if (c.changedTiming) {
      int error = SetLinkUp(link.index, true);
      if (error == 0)
        c.broughtUpIndex = link.index;
      else
        PushGeneralError(d, "BusOn: channel %u: %s cannot be brought up: %s", channel, c.name,
                         std::strerror(error));
    } else {
      PushGeneralError(d, "BusOn: channel %u: %s is down; bring it up (ip link set %s up)",
                       channel, c.name, c.name);
    }
  }
  c.busOn = true;
  c.lostKernel = c.lostFifo = 0;
  c.overflowPending = c.lossAnnounced = false;
  c.kernelDrops = SocketDrops(c.fd);
  SetFilters(c, true);
  PushStatus(d, channel, 0, 0, RealNowNs());
}

void GoBusOff(Driver &d, unsigned channel) {
  Channel &c = d.ch[channel];
  SetFilters(c, false);
  KernelDrops(d, channel, SocketDrops(c.fd));
  c.busOn = false;
  PushStatus(d, channel, CHIP_STATUS_BUS_OFF, 0, RealNowNs());
  uint64_t lost = c.lostKernel + c.lostFifo;
  if (lost > 0)
    PushGeneralError(d,
                     "BusOff: channel %u: %llu frames lost since bus on (%llu in the kernel's "
                     "socket queue, %llu in the driver's FIFO)",
                     channel, (unsigned long long)lost, (unsigned long long)c.lostKernel,
                     (unsigned long long)c.lostFifo);
  if (c.broughtUpIndex != 0) {
    SetLinkUp(c.broughtUpIndex, false);
    c.broughtUpIndex = 0;
  }
}

// ---- requests (called with the mutex held) ----

uint8_t ChipType(const LinkState &link) {
  if (!link.hasBitTiming)
    return CHIP_VIRTUAL;
  if (std::strstr(link.driver, "sja1000") != nullptr || std::strstr(link.driver, "plx_pci") ||
      std::strstr(link.driver, "ems_pci") || std::strstr(link.driver, "kvaser_pci") ||
      std::strstr(link.driver, "peak_pci") || std::strstr(link.driver, "ems_pcmcia") ||
      std::strstr(link.driver, "f81601"))
    return CHIP_SJA1000;
  return CHIP_OTHER;
}

void InterfaceInfo(Driver &d) {
  LinkState l0, l1;
  QueryLink(d.ch[0].name, &l0);
  QueryLink(d.ch[1].name, &l1);
  char longName[160];
  std::snprintf(longName, sizeof longName, "SocketCAN %s (%s), %s (%s)", d.ch[0].name,
                l0.index != 0 ? l0.driver : "missing", d.ch[1].name,
                l1.index != 0 ? l1.driver : "missing");
  BuildInterfaceInfo(Append(d, false), 2, 0, d.board, l0.driver, d.ch[0].name, longName);
}

void DeviceInfo(Driver &d) {
  utsname u;
  if (uname(&u) != 0)
    std::strcpy(u.release, "?");
  char version[6];
  std::snprintf(version, sizeof version, "%s", u.release);
  char *dash = std::strchr(version, '-');
  if (dash != nullptr)
    *dash = 0;
  char longName[200];
  std::snprintf(longName, sizeof longName, "SocketCAN on Linux %s, CAN layer 2, 2 channels",
                u.release);
  BuildDeviceInfo(Append(d, false), d.firmware, "SOCKETCN", version, longName);
}

void ChannelInfo(Driver &d, uint8_t channel) {
  if (channel >= CHANNELS) {
    PushGeneralError(d, "ChannelInfo: channel %u does not exist (socketcan has channels 0 and 1)",
                     channel);
    return;
  }
  LinkState link;
  int error = QueryLink(d.ch[channel].name, &link);
  if (error != 0 || link.index == 0) {
    PushGeneralError(d, "ChannelInfo: channel %u: no interface %s (%s)", channel,
                     d.ch[channel].name, HowToConfigure());
    return;
  }
  BuildChannelInfo(Append(d, false), channel, ChipType(link), DEF_CONF_REG, link.clockHz / 1000);
}

void TxFifoSize(Driver &d, uint8_t channel) {
  LinkState link;
  int error = QueryLink(d.ch[channel].name, &link);
  if (error != 0 || link.index == 0) {
    PushGeneralError(d, "CanL2GetTxFifoSize: channel %u: no interface %s (%s)", channel,
                     d.ch[channel].name, HowToConfigure());
    return;
  }
  BuildTxFifoSizeAnswer(Append(d, false), channel,
                        uint16_t(std::min<uint32_t>(link.txQueueLen, 0xFFFF)));
}

// Applies the bit timing of a set-up where the kernel lets the driver, and
// says why not where it does not.
void ApplyBitTiming(Driver &d, unsigned channel, uint8_t btr0, uint8_t btr1) {
  Channel &c = d.ch[channel];
  BitTiming want = DecodeBtr(btr0, btr1);
  LinkState link;
  int error = QueryLink(c.name, &link);
  if (error != 0 || link.index == 0)
    return;
  char asked[64];
  std::snprintf(asked, sizeof asked, "%u bit/s, sample point %u.%u%%", want.bitrate,
                want.samplePoint / 10, want.samplePoint % 10);
  if (!link.hasBitTiming) {
    PushGeneralError(d,
                     "CanL2Setup: channel %u: %s (%s) has no bit timing: it carries frames at any "
                     "rate; not set to %s",
                     channel, c.name, link.kind[0] ? link.kind : link.driver, asked);
    return;
  }
  // Adapters with a fixed list of bit rates report no sample point.
  char runs[96];
  char point[32] = "";
  if (link.samplePoint != 0)
    std::snprintf(point, sizeof point, ", sample point %u.%u%%", link.samplePoint / 10,
                  link.samplePoint % 10);
  uint8_t b0, b1;
  if (link.bitrate == 0)
    std::snprintf(runs, sizeof runs, "has no bit rate set");
  else if (TimingToBtr(link.bitrate, link.samplePoint, link.sjw, &b0, &b1))
    std::snprintf(runs, sizeof runs, "runs at %u bit/s%s (BTR %02x %02x)", link.bitrate, point,
                  b0, b1);
  else
    std::snprintf(runs, sizeof runs, "runs at %u bit/s%s", link.bitrate, point);
  // Within half a percent of the sample point the kernel's choice counts as
  // what was asked: its controller clock may not allow the exact point.
  uint32_t pointDiff = link.samplePoint > want.samplePoint ? link.samplePoint - want.samplePoint
                                                           : want.samplePoint - link.samplePoint;
  bool same = link.bitrate == want.bitrate && (link.samplePoint == 0 || pointDiff <= 5);
  if (link.up) {
    if (!same)
      PushGeneralError(d, "CanL2Setup: channel %u: %s %s; not set to %s: the interface is up "
                       "(the driver changes it only while it is down)",
                       channel, c.name, runs, asked);
    return;
  }
  error = SetLinkBitTiming(link.index, want.bitrate, want.samplePoint, want.sjw);
  if (error == 0) {
    c.changedTiming = true;
    return;
  }
  PushGeneralError(d, "CanL2Setup: channel %u: %s %s; not set to %s: %s", channel, c.name, runs,
                   asked,
                   error == EPERM    ? "no right to (CAP_NET_ADMIN needed)"
                   : error == EINVAL ? "the adapter cannot run at that rate"
                                     : std::strerror(error));
}

uint32_t Setup(Driver &d, const uint8_t *o) {
  if (!Room(d, 4))
    return ST_BUFFER_FULL;
  unsigned channel = o[CH_CHANNEL];
  if (!NeedChannel(d, channel, "CanL2Setup"))
    return ST_OK;
  Channel &c = d.ch[channel];
  // A set-up resets the channel: off the bus first.
  if (c.busOn)
    GoBusOff(d, channel);
  c.modes = o[SETUP_MODES] & MODE_ALL;
  uint16_t res = GetU16(o + SETUP_TS_RES);
  c.tsResUs = res != 0 ? res : DEFAULT_TS_RES_US;
  int own = (c.modes & MODE_TX_CONFIRMATION) ? 1 : 0;
  setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &own, sizeof own);
  // The kernel stamps frames only for a channel that shows time stamps
  // (hardware stamps where the adapter has them); others read the clock
  // when an event needs it.
  int stamping = (c.modes & MODE_TIME_STAMPS)
                     ? SOF_TIMESTAMPING_RX_HARDWARE | SOF_TIMESTAMPING_RX_SOFTWARE |
                           SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_RAW_HARDWARE
                     : 0;
  setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping);
  ApplyBitTiming(d, channel, o[SETUP_BTR0], o[SETUP_BTR1]);
  c.setUp = true;
  BuildSetupAnswer(Append(d, false), uint8_t(channel), c.tsResUs);
  if (c.modes & MODE_AUTO_BUS_ON)
    GoBusOn(d, channel);
  return ST_OK;
}

uint32_t Transmit(Driver &d, const uint8_t *o) {
  unsigned channel = o[CH_CHANNEL];
  Channel &c = d.ch[channel];
  if (!c.busOn) {
    PushGeneralError(d, "Tx: channel %u (%s) is off the bus; frame not sent", channel, c.name);
    return ST_OK;
  }
  can_frame frame;
  ObjectToCanFrame(o, &frame);
  if (send(c.fd, &frame, sizeof frame, MSG_DONTWAIT) == ssize_t(sizeof frame))
    return ST_OK;
  if (errno == ENOBUFS || errno == EAGAIN)
    return ST_BUFFER_FULL;
  PushGeneralError(d, "Tx: channel %u (%s): %s", channel, c.name, std::strerror(errno));
  return ST_OK;
}

void StopThread(Driver &d) {
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.stop.store(true, std::memory_order_release);
    d.room.notify_all();
  }
  if (d.wakeFd >= 0)
    eventfd_write(d.wakeFd, 1);
  if (d.thread.joinable())
    d.thread.join();
}

// Stops receiving, closes the sockets and takes down what the driver brought
// up. Called without the mutex: the receive thread takes it.
void Close(Driver &d) {
  StopThread(d);
  std::lock_guard<std::mutex> lock(d.mu);
  for (Channel &c : d.ch) {
    if (c.fd >= 0)
      close(c.fd);
    if (c.broughtUpIndex != 0)
      SetLinkUp(c.broughtUpIndex, false);
    c = Channel();
  }
  if (d.epollFd >= 0)
    close(d.epollFd);
  if (d.wakeFd >= 0)
    close(d.wakeFd);
  d.epollFd = d.wakeFd = -1;
  d.open = false;
  d.rxHead = d.rxCount = d.rxFrames = 0;
  d.needSignal = false;
  DriverEventForget(&d.event);
}

uint32_t Open(Driver &d, const uint8_t *o) {
  if (!TextTerminated(o + OPEN_FIRMWARE_CODE, OPEN_FIRMWARE_CODE_WIDTH) ||
      !TextTerminated(o + OPEN_SECOND_TEXT, OPEN_SECOND_TEXT_WIDTH))
    return ST_ILLEGAL;
  if (d.open)
    return ST_STATE;
  uint8_t board = o[OPEN_BOARD];
  if (board > 9)
    return ST_BOARD_NUMBER;
  if (!Room(d, 1))
    return ST_BUFFER_FULL;

  char names[CHANNELS][IFNAMSIZ];
  ChannelNames(board, names);
  for (unsigned n = 0; n < CHANNELS; ++n) {
    d.ch[n] = Channel();
    std::memcpy(d.ch[n].name, names[n], IFNAMSIZ);
  }
  d.board = board;
  std::snprintf(d.firmware, sizeof d.firmware, "%s",
                reinterpret_cast<const char *>(o + OPEN_FIRMWARE_CODE));
  char reason[OBJECT_BUFFER_SIZE] = "";
  d.epollFd = epoll_create1(EPOLL_CLOEXEC);
  d.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event wake = {};
  wake.events = EPOLLIN;
  wake.data.u32 = WAKE_TAG;
  if (d.epollFd < 0 || d.wakeFd < 0 || epoll_ctl(d.epollFd, EPOLL_CTL_ADD, d.wakeFd, &wake) < 0) {
    std::snprintf(reason, sizeof reason, "socketcan: %s", std::strerror(errno));
  } else {
    // Short: the program shows the reason in an 80-character error text.
    int error = OpenChannelSocket(d, 0);
    if (error == ENODEV)
      std::snprintf(reason, sizeof reason, "board %u: no interface %s (SOCKETCAN_BOARD%u, %s)",
                    board, names[0], board, "docs/socketcan.md");
    else if (error == ENOTSUP)
      std::snprintf(reason, sizeof reason,
                    "board %u: %s is not a CAN interface (SOCKETCAN_BOARD%u, %s)", board,
                    names[0], board, "docs/socketcan.md");
    else if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT)
      std::snprintf(reason, sizeof reason, "this kernel has no CAN sockets (modprobe can-raw)");
    else if (error != 0)
      std::snprintf(reason, sizeof reason, "board %u: %s: %s", board, names[0],
                    std::strerror(error));
  }
  if (reason[0] == 0) {
    d.openedAtNs = RealNowNs();
    d.stop.store(false);
    try {
      d.thread = std::thread(ReceiveLoop, &d);
      d.open = true;
    } catch (...) {
      std::snprintf(reason, sizeof reason, "socketcan cannot start its receive thread");
    }
  }
  if (!d.open) {
    for (Channel &c : d.ch) {
      if (c.fd >= 0)
        close(c.fd);
      c.fd = -1;
    }
    if (d.epollFd >= 0)
      close(d.epollFd);
    if (d.wakeFd >= 0)
      close(d.wakeFd);
    d.epollFd = d.wakeFd = -1;
  }
  BuildOpenAnswer(Append(d, false), reason);
  return ST_OK;
}

uint32_t Handle(Driver &d, const uint8_t *o) {
  uint8_t gid = o[OBJ_GID];
  uint8_t oid = o[OBJ_OID];
  if (gid == GID_CANL2 && oid != OID_CANL2_CHANNEL_INFO_REQ && o[CH_CHANNEL] >= CHANNELS)
    return ST_ILLEGAL;
  if (gid == GID_DRIVER && oid == OID_DRIVER_OPEN)
    return Open(d, o);
  if (!d.open)
    return ST_STATE;
  if (oid != OID_CANL2_TRANSMIT && !Room(d, 2)) // an answer and maybe an error
    return ST_BUFFER_FULL;
  if (gid == GID_DRIVER) {
    InterfaceInfo(d);
    return ST_OK;
  }
  if (gid == GID_GLOB) {
    DeviceInfo(d);
    return ST_OK;
  }
  uint8_t channel = o[CH_CHANNEL];
  switch (oid) {
  case OID_CANL2_CHANNEL_INFO_REQ:
    ChannelInfo(d, channel);
    return ST_OK;
  case OID_CANL2_SETUP:
    return Setup(d, o);
  case OID_CANL2_BUS_ON:
    if (!NeedChannel(d, channel, "BusOn"))
      return ST_OK;
    if (!d.ch[channel].setUp)
      PushGeneralError(d, "BusOn: channel %u is not set up", channel);
    else if (!d.ch[channel].busOn)
      GoBusOn(d, channel);
    return ST_OK;
  case OID_CANL2_BUS_OFF:
    if (d.ch[channel].busOn)
      GoBusOff(d, channel);
    return ST_OK;
  case OID_CANL2_TRANSMIT:
    return Transmit(d, o);
  case OID_CANL2_TX_FIFO_SIZE:
    TxFifoSize(d, channel);
    return ST_OK;
  }
  return ST_ILLEGAL;
}

uint32_t Write(Driver &d, const uint8_t *object) {
  if (object == nullptr || object[OBJ_LEN] < LEN_NO_PAYLOAD)
    return ST_ILLEGAL;
  int len = RequestLength(object[OBJ_GID], object[OBJ_OID]);
  if (len < 0 || object[OBJ_LEN] != len)
    return ST_ILLEGAL;
  if (object[OBJ_GID] == GID_DRIVER && object[OBJ_OID] == OID_DRIVER_CLOSE) {
    Close(d);
    return ST_OK;
  }
  std::lock_guard<std::mutex> lock(d.mu);
  uint32_t status = Handle(d, object);
  SignalIfNeeded(d);
  return status;
}

uint32_t Read(Driver &d, uint8_t *buffer) {
  if (buffer == nullptr)
    return ST_ILLEGAL;
  std::lock_guard<std::mutex> lock(d.mu);
  if (d.rxCount == 0)
    return ST_NO_OBJECT;
  Slot &slot = d.rx[d.rxHead];
  std::memcpy(buffer, slot.bytes, slot.bytes[OBJ_LEN]);
  d.rxHead = (d.rxHead + 1) % RX_FIFO_SIZE;
  --d.rxCount;
  if (slot.frame)
    --d.rxFrames;
  FlushOverflowNotices(d);
  SignalIfNeeded(d);
  // Half empty: worth waking the receive thread for.
  if (d.receiverWaiting && d.rxFrames <= RX_FRAME_LIMIT / 2)
    d.room.notify_one();
  return ST_OK;
}

uint32_t SetEvent(Driver &d, intptr_t handle) {
  std::lock_guard<std::mutex> lock(d.mu);
  uint32_t status = DriverEventRegister(&d.event, handle);
  if (status == ST_OK && d.rxCount > 0)
    DriverEventSignal(d.event.event);
  return status;
}

__attribute__((constructor)) void Load() { g_driver = new Driver(); }

// At dlclose and at process exit: the receive thread must be gone before its
// code is unmapped, and links brought up are taken down again.
__attribute__((destructor)) void Unload() {
  Close(*g_driver);
  delete g_driver;
  g_driver = nullptr;
}

} // namespace

QZ_ENTRY(uint32_t) QZSETEVENT(intptr_t event) { return SetEvent(*g_driver, event); }

QZ_ENTRY(uint32_t) QZWROBJECT(const uint8_t *object) { return Write(*g_driver, object); }

QZ_ENTRY(uint32_t) QZRDOBJECT(uint8_t *buffer) { return Read(*g_driver, buffer); }
