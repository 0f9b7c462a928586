// A socketcan channel: its raw CAN socket, opened when the board is opened
// (channel 0) or first used (channel 1); the filters that bus on and bus off
// switch (a channel off the bus receives nothing, neither frames nor error
// frames); its link, brought up and down where the driver set the bit
// timing; the bit timing of a set-up, applied through rtnetlink where the
// kernel allows it (netlink.h) and otherwise said why not; and sending.
// Everything here runs with the core's mutex held.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <linux/net_tstamp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "interfaces/socketcan/conversions.h"
#include "interfaces/socketcan/netlink.h"
#include "interfaces/socketcan/socketcan.h"

namespace socketcan {
namespace {

// Socket receive buffer asked for: about 87000 frames (some 10 s of a busy
// 1 Mbit/s bus), so that a program that stalls for a moment loses nothing.
// Memory is taken only by frames that wait.
constexpr int RECEIVE_BUFFER_BYTES = 32 << 20;

// ChannelInfo values. SocketCAN has no configuration register: ConfReg of a
// set-up is not used and the default reported is 0.
constexpr uint8_t CHIP_VIRTUAL = 0;
constexpr uint8_t CHIP_SJA1000 = 1;
constexpr uint8_t CHIP_OTHER = 2;
constexpr uint8_t DEF_CONF_REG = 0x00;

const char *HowToConfigure() {
  return "set SOCKETCAN_BOARD<n>=<if0>,<if1> or the registry, see docs/socketcan.md";
}

void SetFilters(const Channel &c, bool receive, uint8_t modes) {
  if (c.fd < 0)
    return;
  can_filter all = {0, 0};
  if (receive)
    setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_FILTER, &all, sizeof all);
  else
    setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);
  can_err_mask_t errors = receive && (modes & MODE_ERROR_INDICATION) ? CAN_ERR_MASK : 0;
  setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
}

uint8_t ChipType(const LinkState &link) {
  if (!link.hasBitTiming)
    return CHIP_VIRTUAL;
  for (const char *sja1000 :
       {"sja1000", "plx_pci", "ems_pci", "kvaser_pci", "peak_pci", "ems_pcmcia", "f81601"})
    if (std::strstr(link.driver, sja1000) != nullptr)
      return CHIP_SJA1000;
  return CHIP_OTHER;
}

// The link of a channel for a request; a GeneralError when it is not there.
bool QueryChannelLink(DriverCore &core, unsigned channel, const char *request, LinkState *link) {
  const char *name = TheBoard().ch[channel].name;
  int error = QueryLink(name, link);
  if (error == 0 && link->index != 0)
    return true;
  core.GeneralError("%s: channel %u: no interface %s (%s)", request, channel, name,
                    HowToConfigure());
  return false;
}

// Applies the bit timing of a set-up where the kernel lets the driver, and
// says why not where it does not.
void ApplyBitTiming(DriverCore &core, unsigned channel, const BitTiming &want) {
  Channel &c = TheBoard().ch[channel];
  LinkState link;
  int error = QueryLink(c.name, &link);
  if (error != 0 || link.index == 0)
    return;
  char asked[64];
  std::snprintf(asked, sizeof asked, "%u bit/s, sample point %u.%u%%", want.bitrate,
                want.samplePoint / 10, want.samplePoint % 10);
  if (!link.hasBitTiming) {
    core.GeneralError("CanL2Setup: channel %u: %s (%s) has no bit timing: it carries frames at "
                      "any rate; not set to %s",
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
      core.GeneralError("CanL2Setup: channel %u: %s %s; not set to %s: the interface is up "
                        "(the driver changes it only while it is down)",
                        channel, c.name, runs, asked);
    return;
  }
  error = SetLinkBitTiming(link.index, want.bitrate, want.samplePoint, want.sjw);
  if (error == 0) {
    c.changedTiming = true;
    c.timing = want;
    return;
  }
  core.GeneralError("CanL2Setup: channel %u: %s %s; not set to %s: %s", channel, c.name, runs,
                    asked,
                    error == EPERM    ? "no right to (CAP_NET_ADMIN needed)"
                    : error == EINVAL ? "the adapter cannot run at that rate"
                                      : std::strerror(error));
}

// The CAN FD frames since bus on, when there were any: at bus off.
void TellFdFrames(DriverCore &core, unsigned channel) {
  const Channel &c = TheBoard().ch[channel];
  if (c.fdFrames > 0)
    core.GeneralError("BusOff: channel %u: %llu CAN FD frames received since bus on, not shown",
                      channel, (unsigned long long)c.fdFrames);
}

// The kernel tells a socket bound to an interface that is down so with an
// error on the socket; the bus on says it instead, so that one is taken here.
void ClearBindNotice(int fd) {
  int error;
  socklen_t length = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
}

} // namespace

int OpenChannelSocket(Board &board, unsigned channel) {
  Channel &c = board.ch[channel];
  if (c.fd >= 0 && !c.lost)
    return 0;
  LinkState link;
  int error = QueryLink(c.name, &link);
  if (error != 0)
    return error;
  if (link.index == 0)
    return ENODEV;
  if (!link.isCan)
    return ENOTSUP;
  sockaddr_can address = {};
  address.can_family = AF_CAN;
  address.can_ifindex = link.index;
  if (c.fd >= 0) {
    // Its link went away or down: the interface of that name now, which may
    // be another one (an adapter plugged in again). Its filters are set
    // again at bus on.
    if (bind(c.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0)
      return errno;
    ClearBindNotice(c.fd);
    c.boundIndex = link.index;
    c.lost = false;
    return 0;
  }
  int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0)
    return errno;
  // Nothing is received until bus on.
  can_err_mask_t noErrors = 0;
  setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);
  setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &noErrors, sizeof noErrors);
  // CAN FD frames too: they have no object, but are counted and told.
  int on = 1;
  setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  int bytes = RECEIVE_BUFFER_BYTES;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); // up to rmem_max
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u32 = channel;
  // Set before the receive thread can see the socket ready.
  c.fd = fd;
  c.kernelDrops = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
      epoll_ctl(board.epollFd, EPOLL_CTL_ADD, fd, &event) < 0) {
    int e = errno;
    close(fd);
    c.fd = -1;
    return e;
  }
  ClearBindNotice(fd);
  c.boundIndex = link.index;
  return 0;
}

void ReleaseChannel(Channel &c) {
  if (c.fd >= 0)
    close(c.fd);
  if (c.broughtUpIndex != 0)
    SetLinkUp(c.broughtUpIndex, false);
  c = Channel();
}

void SocketError(DriverCore &core, unsigned channel, int error) {
  Channel &c = TheBoard().ch[channel];
  if (error != ENODEV && error != ENETDOWN) {
    core.GeneralError("Rx: channel %u: %s: %s", channel, c.name, std::strerror(error));
    return;
  }
  if (c.lost)
    return;
  // The kernel says down before it says gone, and a socket bound to an
  // interface that is down hears of it at once: the interface tells which.
  LinkState link = {};
  bool gone = QueryLink(c.name, &link) == 0 && link.index != c.boundIndex;
  bool on = core.Channel(channel).busOn;
  if (!gone && (link.up || !on))
    return;  // up again, or off the bus anyway: the next bus on says it is down
  c.lost = true;
  c.broughtUpIndex = 0;  // no longer the link the driver brought up
  SetFilters(c, false, 0);
  KernelDrops(core, TheBoard(), channel, SocketDrops(c.fd));
  if (gone)
    core.GeneralError("Rx: channel %u: %s went away (the interface was removed); bus on again "
                      "once it is back",
                      channel, c.name);
  else
    core.GeneralError("Rx: channel %u: %s went down (ip link set %s up); bus on again once it "
                      "is up",
                      channel, c.name, c.name);
  if (on)
    TellFdFrames(core, channel);
  core.ChannelLost(channel, NowSinceOpen());
}

void FdFrameReceived(DriverCore &core, unsigned channel) {
  Channel &c = TheBoard().ch[channel];
  ++c.fdFrames;
  if (!c.fdTold) {
    c.fdTold = true;
    core.GeneralError("Rx: channel %u: %s: CAN FD frames received, not shown (objects carry "
                      "classic CAN frames only); bus off tells how many",
                      channel, c.name);
  }
}

bool UseChannel(DriverCore &core, unsigned channel, const char *request) {
  int error = OpenChannelSocket(TheBoard(), channel);
  if (error == 0)
    return true;
  const char *name = TheBoard().ch[channel].name;
  if (error == ENODEV)
    core.GeneralError("%s: channel %u: no interface %s (%s)", request, channel, name,
                      HowToConfigure());
  else if (error == ENOTSUP)
    core.GeneralError("%s: channel %u: %s is not a CAN interface", request, channel, name);
  else
    core.GeneralError("%s: channel %u: %s: %s", request, channel, name, std::strerror(error));
  return false;
}

void SetUp(DriverCore &core, unsigned channel, const SetupRequest &setup, int64_t) {
  const Channel &c = TheBoard().ch[channel];
  int own = (setup.modes & MODE_TX_CONFIRMATION) ? 1 : 0;
  setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &own, sizeof own);
  // The kernel stamps frames only for a channel that shows time stamps
  // (hardware stamps where the adapter has them); others read the clock
  // when an event needs it.
  int stamping = (setup.modes & MODE_TIME_STAMPS)
                     ? SOF_TIMESTAMPING_RX_HARDWARE | SOF_TIMESTAMPING_RX_SOFTWARE |
                           SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_RAW_HARDWARE
                     : 0;
  setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping);
  ApplyBitTiming(core, channel, setup.timing);
}

void BusOn(DriverCore &core, unsigned channel, int64_t) {
  Channel &c = TheBoard().ch[channel];
  LinkState link;
  if (QueryLink(c.name, &link) == 0 && link.index != 0 && !link.up) {
    if (c.changedTiming) {
      // An adapter plugged in again has lost the bit timing the driver set.
      if (link.bitrate != c.timing.bitrate)
        SetLinkBitTiming(link.index, c.timing.bitrate, c.timing.samplePoint, c.timing.sjw);
      int error = SetLinkUp(link.index, true);
      if (error == 0)
        c.broughtUpIndex = link.index;
      else
        core.GeneralError("BusOn: channel %u: %s cannot be brought up: %s", channel, c.name,
                          std::strerror(error));
    } else {
      core.GeneralError("BusOn: channel %u: %s is down; bring it up (ip link set %s up)",
                        channel, c.name, c.name);
    }
  }
  KernelDropsBaseline(TheBoard(), channel);
  c.fdFrames = 0;
  c.fdTold = false;
  SetFilters(c, true, core.Channel(channel).modes);
}

// The frames the kernel dropped up to here are counted before the bus-off
// event; a link the driver brought up goes down.
void BusOff(DriverCore &core, unsigned channel, int64_t) {
  Channel &c = TheBoard().ch[channel];
  SetFilters(c, false, 0);
  KernelDrops(core, TheBoard(), channel, SocketDrops(c.fd));
  TellFdFrames(core, channel);
  if (c.broughtUpIndex != 0) {
    SetLinkUp(c.broughtUpIndex, false);
    c.broughtUpIndex = 0;
  }
}

// A non-blocking send: the kernel's transmit queue full is status 2.
uint32_t Transmit(DriverCore &core, unsigned channel, const CanFrame &frame, int64_t) {
  const Channel &c = TheBoard().ch[channel];
  if (!core.Channel(channel).busOn) {
    core.GeneralError("Tx: channel %u (%s) is off the bus; frame not sent", channel, c.name);
    return QZ_OK;
  }
  can_frame out;
  FrameToKernel(&frame, &out);
  if (send(c.fd, &out, sizeof out, MSG_DONTWAIT) == ssize_t(sizeof out))
    return QZ_OK;
  if (errno == ENOBUFS || errno == EAGAIN)
    return QZERR_WR_BUFFER_FULL;
  core.GeneralError("Tx: channel %u (%s): %s", channel, c.name, std::strerror(errno));
  return QZ_OK;
}

void ChannelInfo(DriverCore &core, unsigned channel) {
  LinkState link;
  if (QueryChannelLink(core, channel, "ChannelInfo", &link))
    BuildChannelInfo(core.Answer(), uint8_t(channel), ChipType(link), DEF_CONF_REG,
                     link.clockHz / 1000);
}

// The interface's transmit queue length.
void TxFifoSize(DriverCore &core, unsigned channel) {
  LinkState link;
  if (QueryChannelLink(core, channel, "CanL2GetTxFifoSize", &link))
    BuildTxFifoSizeAnswer(core.Answer(), uint8_t(channel),
                          uint16_t(std::min<uint32_t>(link.txQueueLen, 0xFFFF)));
}

} // namespace socketcan
