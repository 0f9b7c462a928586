// Pure conversions between the driver objects and SocketCAN: a bit timing
// back to the SJA1000 registers (the other way is DecodeBtr in
// protocol/bit_timing.h), frame objects and struct can_frame, and the
// kernel's CAN error frames as controller status. No system calls here,
// so everything can be tested on a machine without CAN.
#pragma once
#include <cstddef>
#include <cstdint>
#include <linux/can.h>

#include "protocol/bit_timing.h"
#include "protocol/objects.h"

// The register values that give a bit rate and sample point (tenths of a
// percent) at SJA1000_CLOCK_HZ: among the prescalers that give a whole number
// of 8 to 25 quanta per bit, the one nearest to 16 quanta (on a tie the finer
// one); the phase after the sample point as near as the sample point asks, 1
// to 8 quanta. False when no prescaler fits (the rate is not a divisor of
// 16 MHz that the registers can express). 500000/875 gives 00/1c,
// 1000000/750 gives 00/14, 10000/875 31/1c.
bool TimingToBtr(uint32_t bitrate, uint32_t samplePoint, uint32_t sjw, uint8_t *btr0,
                 uint8_t *btr1);

// A frame of a transmit request as a classic CAN frame: flags CAN_EFF_FLAG
// and CAN_RTR_FLAG, len the data length up to 8. A data length of 9-15 is
// sent as 8 bytes with len8_dlc carrying it (the adapter sends it only where
// its driver is set up for that).
void FrameToKernel(const CanFrame *frame, struct can_frame *out);

// A frame from the kernel as the codec's frame, for a received frame or a
// confirmation. len8_dlc 9-15 with len 8 comes back as that data length.
void KernelToFrame(const struct can_frame *frame, CanFrame *out);

// What one CAN error frame (CAN_ERR_FLAG set) tells about the controller.
struct ErrorFrameEffect {
  bool statusEvent;  // a controller status object is due
  uint8_t status;    // CHIP_STATUS_BUS_OFF / CHIP_STATUS_WARNING bits
  uint8_t chipError; // SJA1000 error-code-capture value, 0 when none
  bool rxOverflow;   // the controller lost received frames
  uint8_t state;     // the error state (CHIP_STATE_*) the status stands for
};

// The controller status after an error frame, given the status and error
// state before it. Bus off sets 0x80; reaching the warning or error-passive
// level sets 0x40 (the state tells them apart: the kernel names the level
// reached, passive if either side is passive); a restart or the return to
// error active clears both. A protocol error
// (CAN_ERR_PROT) or a missing acknowledge gives an event with the status
// unchanged and the SJA1000 error code capture in chipError: bits 7-6 the
// kind (00 bit, 01 form, 10 stuff, 11 other), bit 5 set for an error while
// receiving, bits 4-0 the location as the kernel gives it (which uses the
// SJA1000's segment codes). Lost arbitration, transceiver and counter-only
// frames give no event.
ErrorFrameEffect ErrorFrameToStatus(const struct can_frame *frame, uint8_t statusBefore,
                                    uint8_t stateBefore);
