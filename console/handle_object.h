// HandleObject: the one place where the console meets each object it takes
// from the driver.
//
// Every object the program takes passes through it: each object of the
// receive queue (console/drain.h), the answer of the start-up's device
// information poll, and the interface-information block. The contract:
//   - it is called on the main thread only, once per object, in the order the
//     objects were taken;
//   - the object is lent for the call: a queued object is its queue slot,
//     which is freed when the call returns, so whatever is kept is copied;
//   - the bytes past the object's LEN, to the end of its ObjectBuffer, are
//     zero; nothing else in it is trusted;
//   - it must not wait: while it runs, the reader thread may be waiting for
//     room in the queue.
// It decodes the object once and hands it to each row of the feature table
// (console/feature.h) in order; the last row shows it.
#pragma once

#include "console/feature.h"
#include "protocol/objects.h"

void HandleObject(const ObjectBuffer object);

// The view of the object the features are handed.
void DecodeObject(const uint8_t *object, FeatureObject *view);

// The display's row of the feature table: shows each object no row before
// it stopped or marked as not shown.
extern const Feature DISPLAY_FEATURE;

// True when objects are being recorded (a log is open).
bool Recording();

// An object taken after an interrupt, when the display has stopped: it is
// recorded as HandleObject would record it, and not shown.
void RecordObject(const ObjectBuffer object);

// Objects the receive queue dropped (receive/queue.h), told where they were
// lost in the stream: each row's dropped hook is told, and
// "application buffer overflow !!!" is shown for each.
void HandleDropped(uint8_t channel, uint32_t count);
// The same after an interrupt: counted and recorded, not shown.
void RecordDropped(uint8_t channel, uint32_t count);
