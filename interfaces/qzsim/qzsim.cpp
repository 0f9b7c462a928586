// qzsim: a driver library that simulates a two-channel CAN interface.
//
// Both channels sit on one simulated bus segment, as if the adapter's two
// connectors were wired together, optionally with a remote node that sends
// counted frames (QZSIM_TRAFFIC). Each frame occupies the bus for its length
// in bits at its sender's bit rate, so a channel never carries more frames
// than a real bus would. Toward the program there is one bounded receive
// FIFO: answers and events are queued when a request is written, frames and
// transmit confirmations when they complete on the bus.
//
// The parts:
//   qzsim.cpp    the requests and what the interface does with them (here)
//   rx_fifo.*    the receive FIFO toward the program, with its loss accounting
//   bus.*        the bus scheduler: pure, it takes the time as an input
//   glue.cpp     the timer thread, the clock, the event and the entry points
//   can_frame.*  frame length on the wire, arbitration order, bit timing
//   traffic.*    the QZSIM_TRAFFIC setting of the remote node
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
// buffer. QZSETEVENT returns 0, or 3 when the handle is no event.
#include <cstdlib>

#include "interfaces/qzsim/qzsim.h"

namespace qzsim {
namespace {

constexpr uint8_t SIM_BOARD = 0;
constexpr uint8_t MAX_BOARD_NUMBER = 9;
constexpr uint8_t CHIP_TYPE = 1;  // SJA1000-compatible controller
constexpr uint8_t DEF_CONF_REG = 0xFA;
constexpr uint16_t DEFAULT_TS_RES_US = DEFAULT_TIME_STAMP_RES_US;
constexpr uint8_t STATUS_BUS_ON = 0x00;

uint32_t TimeStamp(const ChannelMode &m, int64_t ns) {
  return uint32_t(uint64_t(ns / 1000) / m.tsResUs);
}

void PushGeneralError(Interface &qz, const std::string &text) {
  BuildGeneralError(qz.rx.Append(), text.c_str());
}

// A controller status event, under error indication only. No controller
// error is ever simulated.
void PushStatus(Interface &qz, unsigned channel, uint8_t status, int64_t now) {
  const ChannelMode &m = qz.ch[channel];
  if (m.modes & MODE_ERROR_INDICATION)
    BuildChipStatus(qz.rx.Append(), uint8_t(channel), status, 0, m.modes & MODE_TIME_STAMPS,
                    TimeStamp(m, now));
}

void PushFrame(Interface &qz, unsigned channel, uint8_t oid, const CanFrame &frame, int64_t at) {
  if (uint8_t *slot = qz.rx.AppendFrame(channel)) {
    const ChannelMode &m = qz.ch[channel];
    BuildFrameObject(slot, oid, uint8_t(channel), &frame, m.modes & MODE_TIME_STAMPS,
                     TimeStamp(m, at));
  }
}

void GoBusOn(Interface &qz, unsigned channel, int64_t now) {
  qz.bus.On(channel, now);
  PushStatus(qz, channel, STATUS_BUS_ON, now);
}

void GoBusOff(Interface &qz, unsigned channel, int64_t now) {
  qz.bus.Off(channel, now);
  PushStatus(qz, channel, CHIP_STATUS_BUS_OFF, now);
}

uint32_t Open(Interface &qz, const uint8_t *o) {
  const char *firmware = reinterpret_cast<const char *>(o + OPEN_FIRMWARE_CODE);
  if (!TextTerminated(o + OPEN_FIRMWARE_CODE, OPEN_FIRMWARE_CODE_WIDTH) ||
      !TextTerminated(o + OPEN_SECOND_TEXT, OPEN_SECOND_TEXT_WIDTH))
    return QZERR_ILLEGALOBJECT;
  if (qz.open)
    return QZERR_CHANNEL_OPEN;
  uint8_t board = o[OPEN_BOARD];
  if (board > MAX_BOARD_NUMBER)
    return QZERR_BOARDNUMBER;
  if (!qz.rx.Room(1))
    return QZERR_WR_BUFFER_FULL;

  std::string code(firmware);
  TrafficSpec traffic;
  std::string reason;
  if (board != SIM_BOARD)
    reason = "no board " + std::to_string(board) + ": qzsim simulates board 0 only";
  else if (code != "CL21" && code != "C1K1")
    reason = "firmware '" + code + "' not known: qzsim loads CL21 or C1K1";
  else
    reason = ParseTraffic(std::getenv("QZSIM_TRAFFIC"), traffic);

  if (reason.empty()) {
    qz.board = board;
    qz.firmware = code;
    for (ChannelMode &m : qz.ch)
      m = ChannelMode();
    qz.bus.Reset(traffic);
    if (StartBusTimer())
      qz.open = true;
    else
      reason = "qzsim cannot start its bus thread";
  }
  BuildOpenAnswer(qz.rx.Append(), reason.c_str());
  return QZ_OK;
}

// Accepted in any state: ends the simulation, empties every FIFO and forgets
// the event.
void Close(Interface &qz) {
  StopBusTimer();
  ForgetEvent();
  qz.open = false;
  for (ChannelMode &m : qz.ch)
    m = ChannelMode();
  qz.bus.Reset(TrafficSpec());
  qz.rx.Clear();
}

void InterfaceInfo(Interface &qz) {
  BuildInterfaceInfo(qz.rx.Append(), 2 /* two CAN channels */, 0 /* no address */, qz.board,
                     "QZSIM2", "qzsim", "qzsim simulated 2-channel CAN interface");
}

void DeviceInfo(Interface &qz) {
  BuildDeviceInfo(qz.rx.Append(), qz.firmware.c_str(), "QZSIMFW", "1.0",
                  qz.firmware == "C1K1"
                      ? "CAN layer 2, 2 channels, 1 ISO 9141 channel (not simulated)"
                      : "CAN layer 2, 2 channels");
}

void ChannelInfo(Interface &qz, uint8_t channel) {
  if (channel >= CHANNELS)
    PushGeneralError(qz, "ChannelInfo: channel " + std::to_string(channel) +
                             " does not exist (qzsim has channels 0 and 1)");
  else
    BuildChannelInfo(qz.rx.Append(), channel, CHIP_TYPE, DEF_CONF_REG, CLOCK_KHZ);
}

// A set-up resets the channel's controller: off the bus, FIFO emptied.
uint32_t Setup(Interface &qz, const uint8_t *o, int64_t now) {
  if (!qz.rx.Room(3))  // bus-off event, answer, bus-on event
    return QZERR_WR_BUFFER_FULL;
  unsigned c = o[CH_CHANNEL];
  ChannelMode &m = qz.ch[c];
  bool wasOn = qz.bus.IsOn(c);
  qz.bus.SetUp(c, BitCycles(o[SETUP_BTR0], o[SETUP_BTR1]), now);
  m.setUp = true;
  m.modes = o[SETUP_MODES] & MODE_ALL;
  uint16_t res = GetU16(o + SETUP_TS_RES);
  m.tsResUs = res != 0 ? res : DEFAULT_TS_RES_US;
  if (wasOn)
    PushStatus(qz, c, CHIP_STATUS_BUS_OFF, now);
  BuildSetupAnswer(qz.rx.Append(), uint8_t(c), m.tsResUs);
  if (m.modes & MODE_AUTO_BUS_ON)
    GoBusOn(qz, c, now);
  return QZ_OK;
}

// Status events are sent on changes only.
void BusOn(Interface &qz, uint8_t channel, int64_t now) {
  if (!qz.ch[channel].setUp)
    PushGeneralError(qz, "BusOn: channel " + std::to_string(channel) + " is not set up");
  else if (!qz.bus.IsOn(channel))
    GoBusOn(qz, channel, now);
}

void BusOff(Interface &qz, uint8_t channel, int64_t now) {
  if (qz.bus.IsOn(channel))
    GoBusOff(qz, channel, now);
}

// The frame waits in the channel's transmit FIFO until it has gone over the bus.
// A FIFO found full is first brought up to now: frames that have left the
// bus since the timer thread last looked make room, as they do in a
// controller, rather than at the thread's next tick.
uint32_t Transmit(Interface &qz, const uint8_t *o, int64_t now) {
  CanFrame frame;
  DecodeFrame(o, &frame);
  if (qz.bus.Transmit(o[FRAME_CHANNEL], frame, now))
    return QZ_OK;
  AdvanceBus(qz, now);
  return qz.bus.Transmit(o[FRAME_CHANNEL], frame, now) ? QZ_OK : QZERR_WR_BUFFER_FULL;
}

uint32_t Handle(Interface &qz, const uint8_t *o, int64_t now) {
  uint8_t gid = o[OBJ_GID];
  uint8_t oid = o[OBJ_OID];
  uint8_t channel = gid == GID_CANL2 ? o[CH_CHANNEL] : 0;
  if (gid == GID_CANL2 && oid != OID_CANL2_CHANNEL_INFO_REQ && channel >= CHANNELS)
    return QZERR_ILLEGALOBJECT;
  if (gid == GID_DRIVER && oid == OID_DRIVER_OPEN)
    return Open(qz, o);
  if (!qz.open)
    return QZERR_CHANNEL_OPEN;
  if (oid != OID_CANL2_TRANSMIT && !qz.rx.Room(1))  // room for an answer or event
    return QZERR_WR_BUFFER_FULL;

  if (gid == GID_DRIVER) {
    InterfaceInfo(qz);
    return QZ_OK;
  }
  if (gid == GID_GLOB) {
    DeviceInfo(qz);
    return QZ_OK;
  }
  switch (oid) {
  case OID_CANL2_CHANNEL_INFO_REQ:
    ChannelInfo(qz, channel);
    return QZ_OK;
  case OID_CANL2_SETUP:
    return Setup(qz, o, now);
  case OID_CANL2_BUS_ON:
    BusOn(qz, channel, now);
    return QZ_OK;
  case OID_CANL2_BUS_OFF:
    BusOff(qz, channel, now);
    return QZ_OK;
  case OID_CANL2_TRANSMIT:
    return Transmit(qz, o, now);
  case OID_CANL2_TX_FIFO_SIZE:
    BuildTxFifoSizeAnswer(qz.rx.Append(), channel, TX_FIFO_SIZE);
    return QZ_OK;
  }
  return QZERR_ILLEGALOBJECT;  // not reached: RequestLength knows only the cases above
}

}  // namespace

uint32_t WriteRequest(Interface &qz, const uint8_t *request, int64_t now) {
  if (request == nullptr || request[OBJ_LEN] < LEN_NO_PAYLOAD)
    return QZERR_ILLEGALOBJECT;
  int len = RequestLength(request[OBJ_GID], request[OBJ_OID]);
  if (len < 0 || request[OBJ_LEN] != len)
    return QZERR_ILLEGALOBJECT;
  if (request[OBJ_GID] == GID_DRIVER && request[OBJ_OID] == OID_DRIVER_CLOSE) {
    Close(qz);
    return QZ_OK;
  }
  return Handle(qz, request, now);
}

uint32_t ReadObject(Interface &qz, uint8_t *buffer) {
  if (buffer == nullptr)
    return QZERR_ILLEGALOBJECT;
  return qz.rx.Pop(buffer) ? QZ_OK : QZERR_RD_NO_OBJ_AVAILABLE;
}

void AdvanceBus(Interface &qz, int64_t now) {
  Completion done;
  while (qz.bus.Complete(now, done)) {
    if (done.source < CHANNELS && (qz.ch[done.source].modes & MODE_TX_CONFIRMATION))
      PushFrame(qz, done.source, OID_CANL2_TX_CONFIRM, done.frame, done.end);
    for (unsigned r = 0; r < CHANNELS; ++r)
      if (done.received[r])
        PushFrame(qz, r, OID_CANL2_RX_FRAME, done.frame, done.end);
  }
}

}  // namespace qzsim
