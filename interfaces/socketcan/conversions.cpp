/*
 * Converts between the driver's frame objects and SocketCAN's can_frame, derives SJA1000 BTR0/BTR1
 * values from a bit rate and sample point, and turns kernel error frames into controller status.
 * ErrorFrameToStatus takes the status and error state from before a frame and returns those after
 * it.
 */
#include "interfaces/socketcan/conversions.h"

#include <cstring>
#include <linux/can/error.h>

#include "protocol/objects.h"

bool TimingToBtr(uint32_t bitrate, uint32_t samplePoint, uint32_t sjw, uint8_t *btr0,
                 uint8_t *btr1) {
  if (bitrate == 0)
    return false;
  uint32_t bestBrp = 0;
  uint32_t bestQuanta = 0;
  for (uint32_t brp = 1; brp <= 64; ++brp) {
    // Each quantum lasts 2*brp clock cycles: at 16 MHz and 500000 bit/s, brp 1 gives
    // 16000000/1000000 = 16 quanta per bit.
    uint64_t perQuantum = uint64_t(2) * brp * bitrate;
    if (SJA1000_CLOCK_HZ % perQuantum != 0)
      continue;
    uint32_t quanta = uint32_t(SJA1000_CLOCK_HZ / perQuantum);
    if (quanta < 8 || quanta > 25)
      continue;
    uint32_t distance = quanta > 16 ? quanta - 16 : 16 - quanta;
    uint32_t bestDistance = bestQuanta > 16 ? bestQuanta - 16 : 16 - bestQuanta;
    // At equal distance from 16 the larger count wins: 15 and 17 quanta both differ by 1, and 17
    // is kept.
    if (bestBrp == 0 || distance < bestDistance ||
        (distance == bestDistance && quanta > bestQuanta)) {
      bestBrp = brp;
      bestQuanta = quanta;
    }
  }
  if (bestBrp == 0)
    return false;
  if (samplePoint == 0 || samplePoint >= 1000)
    samplePoint = 875;
  // Quanta after the sample point, rounded to the nearest.
  uint32_t tseg2 = ((1000 - samplePoint) * bestQuanta + 500) / 1000;
  if (tseg2 < 1)
    tseg2 = 1;
  if (tseg2 > 8)
    tseg2 = 8;
  uint32_t tseg1 = bestQuanta - 1 - tseg2;
  // At most 16 quanta fit before the sample point, so the rest moves to tseg2; with 25 quanta,
  // tseg2 then becomes 8.
  if (tseg1 > 16) {
    tseg1 = 16;
    tseg2 = bestQuanta - 1 - tseg1;
  }
  if (sjw < 1)
    sjw = 1;
  if (sjw > 4)
    sjw = 4;
  *btr0 = uint8_t(((sjw - 1) << 6) | (bestBrp - 1));
  *btr1 = uint8_t(((tseg2 - 1) << 4) | (tseg1 - 1));
  return true;
}

void FrameToKernel(const CanFrame *f, struct can_frame *frame) {
  // Zeroing first leaves unused data bytes, padding and len8_dlc at 0.
  std::memset(frame, 0, sizeof *frame);
  frame->can_id = f->extended ? ((f->id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (f->id & CAN_SFF_MASK);
  if (f->remote)
    frame->can_id |= CAN_RTR_FLAG;
  if (f->dlc > CAN_MAX_DLEN) {
    frame->len = CAN_MAX_DLEN;
    frame->len8_dlc = f->dlc;
  } else {
    frame->len = f->dlc;
  }
  if (!f->remote)
    std::memcpy(frame->data, f->data, frame->len);
}

void KernelToFrame(const struct can_frame *frame, CanFrame *f) {
  f->extended = (frame->can_id & CAN_EFF_FLAG) != 0;
  f->remote = (frame->can_id & CAN_RTR_FLAG) != 0;
  f->id = frame->can_id & (f->extended ? CAN_EFF_MASK : CAN_SFF_MASK);
  // len is capped at 8 so the copy never reads past the frame's data; len8_dlc counts only
  // alongside len 8 and within 9-15.
  uint8_t len = frame->len > CAN_MAX_DLEN ? CAN_MAX_DLEN : frame->len;
  f->dlc = len;
  if (len == CAN_MAX_DLEN && frame->len8_dlc > CAN_MAX_DLEN && frame->len8_dlc <= 15)
    f->dlc = frame->len8_dlc;
  std::memset(f->data, 0, sizeof f->data);
  if (!f->remote)
    std::memcpy(f->data, frame->data, len);
}

namespace {

// SJA1000 error code capture from the kernel's protocol error bytes.
uint8_t ErrorCodeCapture(uint8_t type, uint8_t location) {
  uint8_t kind;
  // When the kernel sets several kinds, a bit error outranks form, which outranks stuff.
  if (type & (CAN_ERR_PROT_BIT | CAN_ERR_PROT_BIT0 | CAN_ERR_PROT_BIT1))
    kind = 0x00;
  else if (type & CAN_ERR_PROT_FORM)
    kind = 0x40;
  else if (type & CAN_ERR_PROT_STUFF)
    kind = 0x80;
  else
    kind = 0xC0;
  uint8_t receiving = (type & CAN_ERR_PROT_TX) ? 0x00 : 0x20;
  return uint8_t(kind | receiving | (location & 0x1F));
}

} // namespace

ErrorFrameEffect ErrorFrameToStatus(const struct can_frame *frame, uint8_t statusBefore,
                                    uint8_t stateBefore) {
  ErrorFrameEffect e = {false, statusBefore, 0, false, stateBefore};
  // The level bit 6 stands for, while it stays set.
  uint8_t level = stateBefore == CHIP_STATE_PASSIVE ? CHIP_STATE_PASSIVE : CHIP_STATE_WARNING;
  canid_t cls = frame->can_id & CAN_ERR_MASK;
  if (cls & CAN_ERR_CRTL) {
    uint8_t crtl = frame->data[1];
    // Only an overflow bit touches rxOverflow; a transmit overflow alone sets it false.
    if (crtl & (CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_TX_OVERFLOW))
      e.rxOverflow = (crtl & CAN_ERR_CRTL_RX_OVERFLOW) != 0;
    if (crtl & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING | CAN_ERR_CRTL_RX_PASSIVE |
                CAN_ERR_CRTL_TX_PASSIVE)) {
      e.status |= CHIP_STATUS_WARNING;
      e.statusEvent = true;
      level = (crtl & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) ? CHIP_STATE_PASSIVE
                                                                           : CHIP_STATE_WARNING;
    }
    if (crtl & CAN_ERR_CRTL_ACTIVE) {
      e.status &= uint8_t(~CHIP_STATUS_WARNING);
      e.statusEvent = true;
    }
  }
  if (cls & CAN_ERR_PROT) {
    e.chipError = ErrorCodeCapture(frame->data[2], frame->data[3]);
    e.statusEvent = true;
  } else if (cls & CAN_ERR_ACK) {
    e.chipError = ErrorCodeCapture(CAN_ERR_PROT_TX, CAN_ERR_PROT_LOC_ACK);
    e.statusEvent = true;
  }
  if (cls & CAN_ERR_BUSOFF) {
    e.status |= CHIP_STATUS_BUS_OFF;
    e.statusEvent = true;
  }
  // Checked after bus off, so a frame with both bus off and restarted ends with status 0.
  if (cls & CAN_ERR_RESTARTED) {
    e.status = 0;
    e.statusEvent = true;
  }
  e.state = (e.status & CHIP_STATUS_BUS_OFF)   ? CHIP_STATE_BUS_OFF
            : (e.status & CHIP_STATUS_WARNING) ? level
                                               : CHIP_STATE_ACTIVE;
  return e;
}
