// The driver's report of the frames a channel lost during its time on the
// bus, a general error (2/1) it queues when the channel goes off the bus:
//
//   "BusOff: channel 0: 25 frames lost since bus on (20 in the kernel's
//    socket queue, 5 in the driver's FIFO)"                (one line)
//
// The driver core writes it (interfaces/common/driver_core.cpp); the
// console's statistics and self-test read it. Driver libraries outside this
// tree may write the same text (docs/driver-interface.md).
#pragma once
#include <cstdint>

struct LossReport {
  uint8_t channel;
  uint64_t upstream;        // lost before the driver's FIFO
  const char *upstreamName; // where, e.g. "the kernel's socket queue"
  uint64_t fifo;            // dropped by the driver's FIFO
};

// Builds the general-error object into obj (OBJECT_BUFFER_SIZE bytes);
// returns its LEN. The frames lost are upstream + fifo.
uint8_t BuildLossReport(uint8_t *obj, const LossReport *report);

// True when object is such a report, with its channel (below CHANNEL_COUNT)
// and the frames lost; false for any other object.
bool ReadLossReport(const uint8_t *object, uint8_t *channel, uint64_t *lost);
