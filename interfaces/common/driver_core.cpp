#include "interfaces/common/driver_core.h"

#include <cstdarg>
#include <cstdio>

#include "protocol/loss_report.h"

namespace {

constexpr uint8_t MAX_BOARD_NUMBER = 9;
constexpr uint8_t STATUS_ACTIVE = 0x00;

bool Is(const uint8_t *request, uint8_t gid, uint8_t oid) {
  return request[OBJ_GID] == gid && request[OBJ_OID] == oid;
}

} // namespace

DriverCore::DriverCore(const DriverOps &ops)
    : ops_(ops), fifo_(ops.rxFifoSize, ops.rxReserve) {}

DriverCore::~DriverCore() {
  std::lock_guard<std::mutex> one(requests_);
  Close();
}

// ---- entry points ----

// The program's reader registers its event again after every wake-up and
// then reads until nothing is waiting: the same event is signalled again only
// for objects that it has not been signalled for, so that the reader does
// not wake once more for nothing.
uint32_t DriverCore::SetEvent(intptr_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  bool same = handle == event_.handle && event_.event != NO_DRIVER_EVENT;
  uint32_t status;
  {
    std::lock_guard<std::mutex> signal(signal_);
    status = DriverEventRegister(&event_, handle);
  }
  if (status == QZ_OK && fifo_.Count() > 0 && !(same && signalled_)) {
    DriverEventSignal(event_.event);
    signalled_ = true;
  }
  return status;
}

uint32_t DriverCore::Write(const uint8_t *request) {
  if (request == nullptr || request[OBJ_LEN] < LEN_NO_PAYLOAD)
    return QZERR_ILLEGALOBJECT;
  int len = RequestLength(request[OBJ_GID], request[OBJ_OID]);
  if (len < 0 || request[OBJ_LEN] != len)
    return QZERR_ILLEGALOBJECT;
  std::lock_guard<std::mutex> one(requests_);
  if (Is(request, GID_DRIVER, OID_DRIVER_CLOSE)) {
    Close();
    return QZ_OK;
  }
  // Channel information of a channel that does not exist is answered with a
  // GeneralError; any other request for one is no request.
  if (request[OBJ_GID] == GID_CANL2 && request[OBJ_OID] != OID_CANL2_CHANNEL_INFO_REQ &&
      request[CH_CHANNEL] >= CHANNEL_COUNT)
    return QZERR_ILLEGALOBJECT;
  if (Is(request, GID_DRIVER, OID_DRIVER_OPEN))
    return Open(request);
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_)
    return QZERR_CHANNEL_OPEN;
  uint32_t status = Handle(request, ops_.now());
  SignalIfNeeded();
  return status;
}

uint32_t DriverCore::Read(uint8_t *buffer) {
  if (buffer == nullptr)
    return QZERR_ILLEGALOBJECT;
  std::lock_guard<std::mutex> lock(mu_);
  if (!fifo_.Pop(buffer))
    return QZERR_RD_NO_OBJ_AVAILABLE;
  if (fifo_.Count() == 0)
    signalled_ = false;
  SignalIfNeeded();
  // Half empty: worth waking a thread that waits for room.
  if (roomWaiters_ > 0 && fifo_.Frames() <= fifo_.FrameLimit() / 2)
    room_.notify_one();
  return QZ_OK;
}

// ---- the open and the close ----

uint32_t DriverCore::Open(const uint8_t *request) {
  if (!TextTerminated(request + OPEN_FIRMWARE_CODE, OPEN_FIRMWARE_CODE_WIDTH) ||
      !TextTerminated(request + OPEN_SECOND_TEXT, OPEN_SECOND_TEXT_WIDTH))
    return QZERR_ILLEGALOBJECT;
  uint8_t board = request[OPEN_BOARD];
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (open_)
      return QZERR_CHANNEL_OPEN;
    if (board > MAX_BOARD_NUMBER)
      return QZERR_BOARDNUMBER;
    if (!fifo_.Room(1))  // the open answer
      return QZERR_WR_BUFFER_FULL;
    board_ = board;
    std::snprintf(firmware_, sizeof firmware_, "%s",
                  reinterpret_cast<const char *>(request + OPEN_FIRMWARE_CODE));
    for (CoreChannel &c : channels_)
      c = CoreChannel();
  }
  char reason[OBJECT_BUFFER_SIZE] = "";
  bool opened = ops_.open(*this, board, firmware_, reason, sizeof reason);
  if (!opened) {
    if (reason[0] == 0)
      std::snprintf(reason, sizeof reason, "%s cannot open board %u", ops_.name, board);
    TearDown();
  }
  std::lock_guard<std::mutex> lock(mu_);
  open_ = opened;
  BuildOpenAnswer(fifo_.Append(), reason);
  SignalIfNeeded();
  return QZ_OK;
}

// The one way down, after a failed open as at a close: the backend stops its
// threads and gives back what it took, the channels are forgotten.
void DriverCore::TearDown() {
  ops_.close(*this);
  std::lock_guard<std::mutex> lock(mu_);
  open_ = false;
  for (CoreChannel &c : channels_)
    c = CoreChannel();
}

// Accepted in any state: also empties the FIFO and forgets the event.
void DriverCore::Close() {
  TearDown();
  std::lock_guard<std::mutex> lock(mu_);
  fifo_.Clear();
  signalled_ = false;
  std::lock_guard<std::mutex> signal(signal_);
  DriverEventForget(&event_);
}

// ---- requests of an open interface (with the mutex held) ----

uint32_t DriverCore::Handle(const uint8_t *request, int64_t now) {
  uint8_t gid = request[OBJ_GID];
  uint8_t oid = request[OBJ_OID];
  if (gid == GID_CANL2 && oid == OID_CANL2_TRANSMIT) {
    CanFrame frame;
    DecodeFrame(request, &frame);
    return ops_.transmit(*this, request[FRAME_CHANNEL], frame, now);
  }
  if (!fifo_.Room(ops_.requestObjects))
    return QZERR_WR_BUFFER_FULL;
  if (gid == GID_DRIVER) {
    ops_.interfaceInfo(*this);
    return QZ_OK;
  }
  if (gid == GID_GLOB) {
    ops_.deviceInfo(*this);
    return QZ_OK;
  }
  uint8_t channel = request[CH_CHANNEL];
  switch (oid) {
  case OID_CANL2_CHANNEL_INFO_REQ:
    if (channel >= CHANNEL_COUNT)
      GeneralError("ChannelInfo: channel %u does not exist (%s has channels 0 and 1)", channel,
                   ops_.name);
    else
      ops_.channelInfo(*this, channel);
    return QZ_OK;
  case OID_CANL2_SETUP:
    return SetUp(request, now);
  case OID_CANL2_BUS_ON:
    BusOn(channel, now);
    return QZ_OK;
  case OID_CANL2_BUS_OFF:
    if (channels_[channel].busOn)
      GoBusOff(channel, now);
    return QZ_OK;
  case OID_CANL2_TX_FIFO_SIZE:
    ops_.txFifoSize(*this, channel);
    return QZ_OK;
  }
  return QZERR_ILLEGALOBJECT;  // not reached: RequestLength knows only the cases above
}

bool DriverCore::UseChannel(unsigned channel, const char *request) {
  return ops_.useChannel == nullptr || ops_.useChannel(*this, channel, request);
}

// A set-up resets the channel: off the bus first (with the events of the
// modes it had), then the new modes, then on the bus again under auto bus-on.
uint32_t DriverCore::SetUp(const uint8_t *request, int64_t now) {
  if (!fifo_.Room(ops_.requestObjects + 2))  // the bus-off and bus-on events
    return QZERR_WR_BUFFER_FULL;
  unsigned channel = request[CH_CHANNEL];
  if (!UseChannel(channel, "CanL2Setup"))
    return QZ_OK;
  CoreChannel &c = channels_[channel];
  if (c.busOn)
    GoBusOff(channel, now);
  SetupRequest setup;
  setup.speedCode = request[SETUP_SPEED_CODE];
  setup.btr0 = request[SETUP_BTR0];
  setup.btr1 = request[SETUP_BTR1];
  setup.timing = DecodeBtr(setup.btr0, setup.btr1);
  setup.confReg = request[SETUP_CONF_REG];
  setup.modes = request[SETUP_MODES] & MODE_ALL;
  uint16_t res = GetU16(request + SETUP_TS_RES);
  setup.tsResUs = res != 0 ? res : DEFAULT_TIME_STAMP_RES_US;
  c.modes = setup.modes;
  c.tsResUs = setup.tsResUs;
  ops_.setUp(*this, channel, setup, now);
  c.setUp = true;
  BuildSetupAnswer(fifo_.Append(), uint8_t(channel), c.tsResUs);
  if (c.modes & MODE_AUTO_BUS_ON)
    GoBusOn(channel, now);
  return QZ_OK;
}

// Status events are sent on changes only: a bus on of a channel on the bus
// sends nothing.
void DriverCore::BusOn(unsigned channel, int64_t now) {
  if (!UseChannel(channel, "BusOn"))
    return;
  if (!channels_[channel].setUp)
    GeneralError("BusOn: channel %u is not set up", channel);
  else if (!channels_[channel].busOn)
    GoBusOn(channel, now);
}

// The losses counted from here on are the ones a bus off reports; a notice
// still pending from before stays pending.
void DriverCore::GoBusOn(unsigned channel, int64_t now) {
  ops_.busOn(*this, channel, now);
  CoreChannel &c = channels_[channel];
  c.busOn = true;
  c.lostUpstream = 0;
  fifo_.ResetDropped(channel);
  Status(channel, STATUS_ACTIVE, 0, CHIP_STATE_ACTIVE, now);
}

void DriverCore::GoBusOff(unsigned channel, int64_t now) {
  ops_.busOff(*this, channel, now);
  WentOffBus(channel, now);
}

void DriverCore::ChannelLost(unsigned channel, int64_t ns) {
  if (channels_[channel].busOn)
    WentOffBus(channel, ns);
}

void DriverCore::WentOffBus(unsigned channel, int64_t now) {
  CoreChannel &c = channels_[channel];
  c.busOn = false;
  Status(channel, CHIP_STATUS_BUS_OFF, 0, CHIP_STATE_BUS_OFF, now);
  uint64_t dropped = fifo_.Dropped(channel);
  uint64_t lost = c.lostUpstream + dropped;
  if (ops_.upstreamLoss != nullptr && lost > 0 && fifo_.Room(1)) {
    LossReport report{uint8_t(channel), c.lostUpstream, ops_.upstreamLoss, dropped};
    BuildLossReport(fifo_.Append(), &report);
  }
}

// ---- what backends queue (with the mutex held) ----

void DriverCore::GeneralError(const char *format, ...) {
  if (!fifo_.Room(1))
    return;
  char text[OBJECT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  BuildGeneralError(fifo_.Append(), text);
}

uint32_t DriverCore::TimeStamp(unsigned channel, int64_t ns) const {
  return uint32_t(uint64_t(ns / 1000) / channels_[channel].tsResUs);
}

void DriverCore::Status(unsigned channel, uint8_t status, uint8_t chipError, uint8_t state,
                        int64_t ns) {
  CoreChannel &c = channels_[channel];
  c.status = status;
  c.state = state;
  if (!(c.modes & MODE_ERROR_INDICATION) || !fifo_.Room(1))
    return;
  bool stamped = (c.modes & MODE_TIME_STAMPS) != 0;
  BuildStatedChipStatus(fifo_.Append(), uint8_t(channel), status, chipError, state, stamped,
                        stamped ? TimeStamp(channel, ns) : 0);
}

void DriverCore::PushFrame(unsigned channel, uint8_t oid, const CanFrame &frame, int64_t ns) {
  uint8_t *slot = fifo_.AppendFrame(channel);
  if (slot == nullptr)
    return;
  bool stamped = (channels_[channel].modes & MODE_TIME_STAMPS) != 0;
  BuildFrameObject(slot, oid, uint8_t(channel), &frame, stamped,
                   stamped ? TimeStamp(channel, ns) : 0);
}

void DriverCore::Received(unsigned channel, const CanFrame &frame, int64_t ns) {
  PushFrame(channel, OID_CANL2_RX_FRAME, frame, ns);
}

void DriverCore::Confirmed(unsigned channel, const CanFrame &frame, int64_t ns) {
  if (channels_[channel].modes & MODE_TX_CONFIRMATION)
    PushFrame(channel, OID_CANL2_TX_CONFIRM, frame, ns);
}

void DriverCore::NoteLoss(unsigned channel, uint64_t frames) {
  channels_[channel].lostUpstream += frames;
  fifo_.NoteLoss(channel, frames);
}

void DriverCore::SignalIfNeeded() {
  if (fifo_.TakeBecameWaiting()) {
    DriverEventSignal(event_.event);
    signalled_ = true;
  }
}

bool DriverCore::TakeSignalDue() {
  if (!fifo_.TakeBecameWaiting())
    return false;
  signalled_ = true;  // SignalEvent() follows
  return true;
}

void DriverCore::SignalEvent() {
  std::lock_guard<std::mutex> signal(signal_);
  DriverEventSignal(event_.event);
}
