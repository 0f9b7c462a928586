// socketcan: a driver library for the CAN adapters that Linux drives as
// SocketCAN network interfaces (can0, can1, vcan0, vxcan0, ...).
//
// Channel 0 and 1 of board N are two interfaces (config.h), each with a raw
// CAN socket (channel.cpp). One receive thread reads both sockets into the
// driver core's FIFO toward the program (receiver.cpp); the kernel's drops
// and frames that find the FIFO full both give a receiver-overflow object
// for their channel, and a bus-off request reports how many frames the
// channel lost since its bus on. The core (interfaces/common) checks every
// request and answers with the status codes; this file holds the operations
// table, the open and the one teardown that both a failed open and a close
// use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/utsname.h>

#include "interfaces/socketcan/config.h"
#include "interfaces/socketcan/netlink.h"
#include "interfaces/socketcan/socketcan.h"

namespace socketcan {
namespace {

// The FIFO toward the program: below the program's own queue of 4000
// objects, so that a reader that paused on its full queue empties the FIFO in
// one burst and catches up. Frames leave the last RX_RESERVE slots to
// answers, events and overflow notices.
constexpr unsigned RX_FIFO_SIZE = 3072;
constexpr unsigned RX_RESERVE = 64;

// The reason of a refused open; short: the program shows it in an
// 80-character error text.
void OpenFailure(int error, uint8_t board, const char *name, char *reason, size_t size) {
  if (error == ENODEV)
    std::snprintf(reason, size, "board %u: no interface %s (SOCKETCAN_BOARD%u, %s)", board, name,
                  board, "docs/socketcan.md");
  else if (error == ENOTSUP)
    std::snprintf(reason, size, "board %u: %s is not a CAN interface (SOCKETCAN_BOARD%u, %s)",
                  board, name, board, "docs/socketcan.md");
  else if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT)
    std::snprintf(reason, size, "this kernel has no CAN sockets (modprobe can-raw)");
  else
    std::snprintf(reason, size, "board %u: %s: %s", board, name, std::strerror(error));
}

// Any firmware code is accepted; DeviceInfo shows it. The channel-0
// interface must be there; channel 1's is looked for when a request uses it.
bool Open(DriverCore &core, uint8_t board, const char *, char *reason, size_t size) {
  Board &b = TheBoard();
  char names[CHANNEL_COUNT][IFNAMSIZ];
  if (!ChannelNames(board, names, reason, size))
    return false;
  for (unsigned n = 0; n < CHANNEL_COUNT; ++n) {
    b.ch[n] = Channel();
    std::memcpy(b.ch[n].name, names[n], IFNAMSIZ);
  }
  int error = OpenReceiver(b);
  if (error != 0) {
    std::snprintf(reason, size, "socketcan: %s", std::strerror(error));
    return false;
  }
  error = OpenChannelSocket(b, 0);
  if (error != 0) {
    OpenFailure(error, board, names[0], reason, size);
    return false;
  }
  b.openedAtNs = MonotonicNs();
  if (!StartReceiver(core, b)) {
    std::snprintf(reason, size, "socketcan cannot start its receive thread");
    return false;
  }
  return true;
}

// The one way down, after a failed open as at a close and at the unload:
// the receive thread stops, the sockets close, the links the driver brought
// up go down.
void Close(DriverCore &core) {
  Board &b = TheBoard();
  CloseReceiver(core, b);
  for (Channel &c : b.ch)
    ReleaseChannel(c);
}

void InterfaceInfo(DriverCore &core) {
  const Board &b = TheBoard();
  LinkState l0, l1;
  QueryLink(b.ch[0].name, &l0);
  QueryLink(b.ch[1].name, &l1);
  char longName[OBJECT_BUFFER_SIZE + 32];  // the builder cuts it to fit
  std::snprintf(longName, sizeof longName, "SocketCAN %.15s (%.31s), %.15s (%.31s)", b.ch[0].name,
                l0.index != 0 ? l0.driver : "missing", b.ch[1].name,
                l1.index != 0 ? l1.driver : "missing");
  BuildInterfaceInfo(core.Answer(), 2, 0, core.Board(), l0.driver, b.ch[0].name, longName);
}

void DeviceInfo(DriverCore &core) {
  utsname u;
  if (uname(&u) != 0)
    std::strcpy(u.release, "?");
  char version[6];
  std::snprintf(version, sizeof version, "%.5s", u.release);
  char *dash = std::strchr(version, '-');
  if (dash != nullptr)
    *dash = 0;
  char longName[200];
  std::snprintf(longName, sizeof longName, "SocketCAN on Linux %s, CAN layer 2, 2 channels",
                u.release);
  BuildDeviceInfo(core.Answer(), core.Firmware(), "SOCKETCN", version, longName);
}

constinit const DriverOps OPS = {
    .name = "socketcan",
    .rxFifoSize = RX_FIFO_SIZE,
    .rxReserve = RX_RESERVE,
    // an answer or event, a GeneralError about the interface, and at bus off
    // one about CAN FD frames
    .requestObjects = 3,
    .upstreamLoss = "the kernel's socket queue",
    .now = NowSinceOpen,
    .open = Open,
    .close = Close,
    .useChannel = UseChannel,
    .setUp = SetUp,
    .busOn = BusOn,
    .busOff = BusOff,
    .transmit = Transmit,
    .interfaceInfo = InterfaceInfo,
    .deviceInfo = DeviceInfo,
    .channelInfo = ChannelInfo,
    .txFifoSize = TxFifoSize,
};

// The board, then the core: the core's destructor closes (a program may
// unload the library without a close request) while the board still exists.
Board g_board;
DriverCore g_core(OPS);

} // namespace

Board &TheBoard() { return g_board; }

} // namespace socketcan

DriverCore &ThisDriver() { return socketcan::g_core; }
