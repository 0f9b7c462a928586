// qzsim: a driver library that simulates a two-channel CAN interface.
//
// Both channels sit on one simulated bus segment, as if the adapter's two
// connectors were wired together, optionally with a remote node that sends
// counted frames (QZSIM_TRAFFIC), and optionally failing on purpose
// (QZSIM_FAULT). Each frame occupies the bus for its length
// in bits at its sender's bit rate, so a channel never carries more frames
// than a real bus would. Toward the program there is the driver core's one
// bounded receive FIFO (interfaces/common): answers and events are queued
// when a request is written, frames and transmit confirmations when they
// complete on the bus. The core checks every request and answers with the
// status codes; this file is what the simulated interface does with them.
//
// The parts:
//   qzsim.cpp    the operations: what the interface does with each request (here)
//   bus.*        the bus scheduler: pure, it takes the time as an input
//   glue.cpp     the timer thread, the clock, and the core the entry points use
//   can_frame.*  frame length on the wire, arbitration order
//   traffic.*    the QZSIM_TRAFFIC setting of the remote node
//   fault.*      the QZSIM_FAULT setting: frames dropped, corrupted,
//                reordered, a channel taken off the bus, no ACK
//   setting.*    reading those settings' fields
#include "interfaces/qzsim/qzsim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interfaces/qzsim/traffic.h"

namespace qzsim {
namespace {

constexpr uint8_t SIM_BOARD = 0;
constexpr uint8_t CHIP_TYPE = 1;  // SJA1000-compatible controller
constexpr uint8_t DEF_CONF_REG = 0xFA;

bool Open(DriverCore &, uint8_t board, const char *firmware, char *reason, size_t reasonSize) {
  TrafficSpec traffic;
  FaultSpec fault;
  std::string why;
  if (board != SIM_BOARD)
    why = "no board " + std::to_string(board) + ": qzsim simulates board 0 only";
  else if (std::strcmp(firmware, "CL21") != 0 && std::strcmp(firmware, "C1K1") != 0)
    why = std::string("firmware '") + firmware + "' not known: qzsim loads CL21 or C1K1";
  else
    why = ParseTraffic(std::getenv("QZSIM_TRAFFIC"), traffic);
  if (why.empty())
    why = ParseFault(std::getenv("QZSIM_FAULT"), fault);
  if (why.empty()) {
    SimBus().Reset(traffic);
    SimBus().RequireAck(fault.kind == FaultKind::NoAck);
    SimFaults().Reset(fault);
    if (!StartBusTimer())
      why = "qzsim cannot start its bus thread";
  }
  std::snprintf(reason, reasonSize, "%s", why.c_str());
  return why.empty();
}

// Ends the simulation.
void Close(DriverCore &core) {
  StopBusTimer();
  std::lock_guard<std::mutex> lock(core.Mutex());
  SimBus().Reset(TrafficSpec());
  SimFaults().Reset(FaultSpec());
}

void InterfaceInfo(DriverCore &core) {
  BuildInterfaceInfo(core.Answer(), 2 /* two CAN channels */, 0 /* no address */, core.Board(),
                     "QZSIM2", "qzsim", "qzsim simulated 2-channel CAN interface");
}

void DeviceInfo(DriverCore &core) {
  bool kline = std::strcmp(core.Firmware(), "C1K1") == 0;
  BuildDeviceInfo(core.Answer(), core.Firmware(), "QZSIMFW", "1.0",
                  kline ? "CAN layer 2, 2 channels, 1 ISO 9141 channel (not simulated)"
                        : "CAN layer 2, 2 channels");
}

void ChannelInfo(DriverCore &core, unsigned channel) {
  BuildChannelInfo(core.Answer(), uint8_t(channel), CHIP_TYPE, DEF_CONF_REG, CLOCK_KHZ);
}

void TxFifoSize(DriverCore &core, unsigned channel) {
  BuildTxFifoSizeAnswer(core.Answer(), uint8_t(channel), TX_FIFO_SIZE);
}

// A set-up resets the channel's controller: off the bus, its transmit FIFO
// emptied, at the new bit rate.
void SetUp(DriverCore &, unsigned channel, const SetupRequest &setup, int64_t now) {
  SimBus().SetUp(channel, setup.timing.cyclesPerBit, now);
}

void BusOn(DriverCore &, unsigned channel, int64_t now) {
  SimBus().On(channel, now);
  KickTimerIfDue(now);
}

void BusOff(DriverCore &, unsigned channel, int64_t now) { SimBus().Off(channel, now); }

// The frame waits in the channel's transmit FIFO until it has gone over the
// bus, also while the channel is off the bus. A FIFO found full is first
// brought up to now: frames that have left the bus since the timer thread
// last looked make room, as they do in a controller, rather than at the
// thread's next tick.
uint32_t Transmit(DriverCore &core, unsigned channel, const CanFrame &frame, int64_t now) {
  Bus &bus = SimBus();
  if (!bus.Transmit(channel, frame, now)) {
    AdvanceBus(core, bus, now);
    if (!bus.Transmit(channel, frame, now))
      return QZERR_WR_BUFFER_FULL;
  }
  KickTimerIfDue(now);
  return QZ_OK;
}

}  // namespace

constinit const DriverOps OPS = {
    .name = "qzsim",
    .rxFifoSize = RX_FIFO_SIZE,
    .rxReserve = RX_RESERVE,
    .requestObjects = 1,  // an answer, or the bus-on event, or a GeneralError
    .upstreamLoss = nullptr,
    .now = Now,
    .open = Open,
    .close = Close,
    .useChannel = nullptr,
    .setUp = SetUp,
    .busOn = BusOn,
    .busOff = BusOff,
    .transmit = Transmit,
    .interfaceInfo = InterfaceInfo,
    .deviceInfo = DeviceInfo,
    .channelInfo = ChannelInfo,
    .txFifoSize = TxFifoSize,
};

void AdvanceBus(DriverCore &core, Bus &bus, int64_t now) {
  Completion done;
  auto receive = [&core](const Completion &c) {
    for (unsigned r = 0; r < CHANNELS; ++r)
      if (c.received[r])
        core.Received(r, c.frame, c.end);
  };
  while (bus.Complete(now, done)) {
    if (done.source < CHANNELS && done.acked)
      core.Confirmed(done.source, done.frame, done.end);
    if (done.statusChanged)
      core.Status(done.source, done.status, done.chipError, done.state, done.end);
    if (!done.acked)
      continue;  // no node took it: it is sent again, as a controller does
    if (SimFaults().Pass(done, receive)) {
      // The controller has gone off the bus by itself, as after too many
      // errors: the core still counts the channel on the bus, so the
      // program's bus-off request and bus on bring it back.
      unsigned off = SimFaults().Channel();
      bus.Off(off, done.end);
      core.Status(off, CHIP_STATUS_BUS_OFF, 0, CHIP_STATE_BUS_OFF, done.end);
    }
  }
}

}  // namespace qzsim
