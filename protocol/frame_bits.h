// The length of a classical CAN frame on the wire, as the bus carries it:
// start of frame to the end of the interframe space, with the stuff bits its
// actual bit pattern (identifier, control field, data, CRC-15) needs. One
// counter for everyone who needs it: qzsim times its simulated bus with it,
// the program's statistics and self-test measure the bus load with it.
//
// Counted as the Linux tools count exactly stuffed frames (canbusload -e):
// the stuffed part runs from start of frame to the end of the CRC sequence,
// a stuff bit follows every five equal bits and starts the next run itself
// (five equal bits that end the CRC sequence get one too), and 13 bits
// follow: CRC delimiter, ACK slot and delimiter, 7 bits end of frame, 3 bits
// interframe space. A remote frame carries no data bytes whatever its data
// length code; a data length code above 8 carries 8 bytes.
#pragma once

#include "protocol/objects.h"

unsigned CanFrameBits(const CanFrame *frame);
// Standard identifier 0 without data: 19 zero bits and the CRC 0x0000, 34
// zero bits that take 6 stuff bits, and the 13: 53 bits.
