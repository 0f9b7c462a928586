/*
 * Maps driver objects to SocketCAN frames for logs. Frame objects go through DecodeFrame and
 * TextFrameFromCanFrame. Controller status and receiver overflow objects become error frames built
 * in place. ObjectTimeStamp reads the stamp of the stamped kinds for a caller's clock. Each output
 * frame is zeroed first, so every byte not set here stays 0.
 */
#include "protocol/log_frame.h"

#include <cstring>

namespace {

// The error frame of a controller status: see the header.
void StatusFrame(uint8_t status, uint8_t chipError, TextFrame *frame) {
  uint32_t classes = 0;
  if (status & CHIP_STATUS_BUS_OFF)
    classes |= CANERR_BUSOFF;
  if (status & CHIP_STATUS_WARNING) {
    classes |= CANERR_CRTL;
    frame->data[1] = CANERR_CRTL_RX_WARNING | CANERR_CRTL_TX_WARNING;
  }
  if (chipError != 0) {
    // SJA1000 error code capture: bits 7-6 the kind, bit 5 set while
    // receiving, bits 4-0 the place (the kernel's location codes).
    static const uint8_t KINDS[4] = {CANERR_PROT_BIT, CANERR_PROT_FORM, CANERR_PROT_STUFF, 0};
    // For example, chipError 0xD9 gives kind 3, bit 5 clear (sending) and location 0x19. So
    // data[2] holds only 0x80, since kind 3 maps to 0, and the no-acknowledge class is added.
    uint8_t kind = chipError >> 6;
    bool sending = (chipError & 0x20) == 0;
    uint8_t location = chipError & 0x1F;
    classes |= CANERR_PROT | CANERR_BUSERROR;
    frame->data[2] = static_cast<uint8_t>(KINDS[kind] | (sending ? CANERR_PROT_TX : 0));
    frame->data[3] = location;
    if (kind == 3 && sending && location == CANERR_PROT_LOC_ACK)
      classes |= CANERR_ACK;
  }
  // With neither bus off, warning nor an error code, the event is reported as a return to error
  // active.
  if (classes == 0) {
    classes = CANERR_CRTL;
    frame->data[1] = CANERR_CRTL_ACTIVE;
  }
  frame->canId = CANID_ERR_FLAG | classes;
}

} // namespace

void TextFrameFromCanFrame(const CanFrame *can, TextFrame *frame) {
  memset(frame, 0, sizeof *frame);
  frame->canId = can->extended ? (can->id & CANID_EFF_MASK) | CANID_EFF_FLAG
                               : can->id & CANID_SFF_MASK;
  if (can->remote)
    frame->canId |= CANID_RTR_FLAG;
  // The length is clamped to 8. A remote frame keeps the length it asks for but copies no data.
  frame->len = can->dlc > 8 ? 8 : can->dlc;
  if (!can->remote)
    memcpy(frame->data, can->data, frame->len);
}

bool CanFrameFromTextFrame(const TextFrame *frame, CanFrame *can) {
  memset(can, 0, sizeof *can);
  // An error frame is refused, and *can is left zeroed.
  if (frame->canId & CANID_ERR_FLAG)
    return false;
  can->extended = (frame->canId & CANID_EFF_FLAG) != 0;
  can->remote = (frame->canId & CANID_RTR_FLAG) != 0;
  can->id = frame->canId & (can->extended ? CANID_EFF_MASK : CANID_SFF_MASK);
  can->dlc = frame->len > 8 ? 8 : frame->len;
  if (!can->remote)
    memcpy(can->data, frame->data, can->dlc);
  return true;
}

bool ObjectLogFrame(const uint8_t *object, TextFrame *frame) {
  if (object[OBJ_GID] != GID_CANL2)
    return false;
  memset(frame, 0, sizeof *frame);
  // Any object of this group that is not listed falls to false, with *frame already cleared.
  switch (object[OBJ_OID]) {
  case OID_CANL2_TX_CONFIRM:
  case OID_CANL2_TX_CONFIRM_TS:
  case OID_CANL2_RX_FRAME:
  case OID_CANL2_RX_FRAME_TS: {
    CanFrame can;
    DecodeFrame(object, &can);
    TextFrameFromCanFrame(&can, frame);
    return true;
  }
  case OID_CANL2_CHIP_STATUS:
  case OID_CANL2_CHIP_STATUS_TS:
    // Both error-frame kinds carry all eight bytes, with the unused ones left 0.
    frame->len = CAN_ERR_DLC;
    StatusFrame(object[CS_STATUS], object[CS_CHIP_ERROR], frame);
    return true;
  case OID_CANL2_RECEIVER_OVERFLOW:
    frame->len = CAN_ERR_DLC;
    frame->canId = CANID_ERR_FLAG | CANERR_CRTL;
    frame->data[1] = CANERR_CRTL_RX_OVERFLOW;
    return true;
  default:
    return false;
  }
}

bool ObjectTimeStamp(const uint8_t *object, uint32_t *stamp) {
  if (object[OBJ_GID] != GID_CANL2)
    return false;
  switch (object[OBJ_OID]) {
  case OID_CANL2_CHIP_STATUS_TS:
    *stamp = GetU32(object + CS_TIME_STAMP);
    return true;
  case OID_CANL2_TX_CONFIRM_TS:
  case OID_CANL2_RX_FRAME_TS:
    *stamp = GetU32(object + FRAME_TIME_STAMP);
    return true;
  default:
    return false;
  }
}
