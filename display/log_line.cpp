#include "display/log_line.h"

#include <cstring>

#include "protocol/objects.h"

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
    uint8_t kind = chipError >> 6;
    bool sending = (chipError & 0x20) == 0;
    uint8_t location = chipError & 0x1F;
    classes |= CANERR_PROT | CANERR_BUSERROR;
    frame->data[2] = static_cast<uint8_t>(KINDS[kind] | (sending ? CANERR_PROT_TX : 0));
    frame->data[3] = location;
    if (kind == 3 && sending && location == CANERR_PROT_LOC_ACK)
      classes |= CANERR_ACK;
  }
  if (classes == 0) {
    classes = CANERR_CRTL;
    frame->data[1] = CANERR_CRTL_ACTIVE;
  }
  frame->canId = CANID_ERR_FLAG | classes;
}

// Writes value in decimal, at least width digits.
char *PutDecimal(char *out, uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width)
    digits[n++] = '0';
  while (n > 0)
    *out++ = digits[--n];
  return out;
}

} // namespace

bool ObjectLogFrame(const uint8_t *object, TextFrame *frame) {
  if (object[OBJ_GID] != GID_CANL2)
    return false;
  memset(frame, 0, sizeof *frame);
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

size_t FormatLogLine(uint64_t timeUs, const char *name, const TextFrame *frame, char *out) {
  char *p = out;
  *p++ = '(';
  p = PutDecimal(p, timeUs / 1000000, 10);
  *p++ = '.';
  p = PutDecimal(p, timeUs % 1000000, 6);
  *p++ = ')';
  *p++ = ' ';
  for (size_t i = 0; i < LOG_NAME_CHARS && name[i] != '\0'; ++i)
    *p++ = name[i];
  *p++ = ' ';
  p += FormatFrameText(frame, p);
  *p++ = '\n';
  *p = '\0';
  return static_cast<size_t>(p - out);
}
