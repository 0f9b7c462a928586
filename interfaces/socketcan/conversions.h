// Pure conversions between the driver objects and SocketCAN: bit timing in
// the SJA1000 register convention, frame objects and struct can_frame, and
// the kernel's CAN error frames as controller status. No system calls here,
// so everything can be tested on a machine without CAN.
#pragma once
#include <cstddef>
#include <cstdint>
#include <linux/can.h>

// The controller clock the BTR0/BTR1 values of a set-up request refer to:
// an SJA1000 with a 16 MHz crystal (the time quantum counts CLKOUT/2 cycles).
constexpr uint32_t BTR_CLOCK_HZ = 16000000;

// Bit timing as SocketCAN takes it: the bit rate, the sample point in tenths
// of a percent (875 = 87.5 %) and the synchronisation jump width in time
// quanta. The register fields behind it are kept for messages.
struct BitTiming {
  uint32_t bitrate;     // bit/s
  uint32_t samplePoint; // tenths of a percent
  uint32_t sjw;         // 1-4 time quanta
  uint32_t brp;         // 1-64, prescaler: a quantum is 2 * brp clock cycles
  uint32_t tseg1;       // 1-16 quanta
  uint32_t tseg2;       // 1-8 quanta
  bool tripleSample;    // BTR1 bit 7
};

// BTR0 = SJW-1 (bits 6-7) | BRP-1 (bits 0-5); BTR1 = SAM (bit 7) |
// TSEG2-1 (bits 4-6) | TSEG1-1 (bits 0-3). A bit is 1 + TSEG1 + TSEG2 quanta
// and is sampled after 1 + TSEG1 of them. 00/1c: 500000 bit/s, 87.5 %, SJW 1;
// c3/49: 125000 bit/s, 68.8 % (688), SJW 4. Both are rounded to the
// nearest unit (31/1c gives 10000 bit/s).
BitTiming BtrToTiming(uint8_t btr0, uint8_t btr1);

// The register values that give a bit rate and sample point at 16 MHz: among
// the prescalers that give a whole number of 8 to 25 quanta per bit, the one
// nearest to 16 quanta (on a tie the finer one); the phase after the sample
// point as near as the sample point asks, 1 to 8 quanta. False when no
// prescaler fits (the rate is not a divisor of 16 MHz that the registers can
// express). 500000/875 gives 00/1c, 1000000/750 gives 00/14, 10000/875 31/1c.
bool TimingToBtr(uint32_t bitrate, uint32_t samplePoint, uint32_t sjw, uint8_t *btr0,
                 uint8_t *btr1);

// A transmit request (3/20) as a classic CAN frame: flags CAN_EFF_FLAG and
// CAN_RTR_FLAG from the frame information, len the data length up to 8. A
// data length of 9-15 is sent as 8 bytes with len8_dlc carrying it (the
// adapter sends it only where its driver is set up for that).
void ObjectToCanFrame(const uint8_t *obj, struct can_frame *frame);

// A frame from the kernel as a frame object (oid OID_CANL2_RX_FRAME or
// OID_CANL2_TX_CONFIRM; stamped gives OID + 2 with the time stamp at byte 18).
// len8_dlc 9-15 with len 8 comes back as that data length. Returns LEN.
uint8_t CanFrameToObject(const struct can_frame *frame, uint8_t channel, uint8_t oid,
                         bool stamped, uint32_t timeStamp, uint8_t *obj);

// What one CAN error frame (CAN_ERR_FLAG set) tells about the controller.
struct ErrorFrameEffect {
  bool statusEvent;  // a controller status object is due
  uint8_t status;    // CHIP_STATUS_BUS_OFF / CHIP_STATUS_WARNING bits
  uint8_t chipError; // SJA1000 error-code-capture value, 0 when none
  bool rxOverflow;   // the controller lost received frames
};

// The controller status after an error frame, given the status before it.
// Bus off sets 0x80; reaching the warning or error-passive level sets 0x40;
// a restart or the return to error active clears both. A protocol error
// (CAN_ERR_PROT) or a missing acknowledge gives an event with the status
// unchanged and the SJA1000 error code capture in chipError: bits 7-6 the
// kind (00 bit, 01 form, 10 stuff, 11 other), bit 5 set for an error while
// receiving, bits 4-0 the location as the kernel gives it (which uses the
// SJA1000's segment codes). Lost arbitration, transceiver and counter-only
// frames give no event.
ErrorFrameEffect ErrorFrameToStatus(const struct can_frame *frame, uint8_t statusBefore);
