// End lines that come after the confirmations of the frames before them. A
// feature's line at the natural end of its frames ("Play done: ...", the
// line of a counted --send) is printed once the driver has confirmed every
// frame written before it on each channel set up with transmit confirmation,
// so that it follows those frames' TX lines. A channel without confirmations
// is not waited for, and neither is a confirmation that has not come
// CONFIRM_WAIT_US after the line or the last confirmation: a frame the
// interface dropped is never confirmed. At the end of the command loop every
// waiting line is printed.
#pragma once
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"

// Its row of the feature table.
extern const Feature CONFIRM_WAIT_FEATURE;

constexpr int64_t CONFIRM_WAIT_US = 1000000;

// The line, without its line end: now, or once the frames written so far are
// confirmed.
void PrintAfterConfirmations(const char *line);

// True while a line waits.
bool ConfirmWaitPending();

// ---- its hooks ----
void ConfirmWaitRunBegin(const RunConfig *config);
// A channel went on the bus: what was written before and not confirmed is
// not waited for any more.
void ConfirmWaitBusOn(uint8_t channel);
// Every object the console takes (HandleObject).
void ConfirmWaitObject(const uint8_t *object);
// Prints the lines whose time has come; the milliseconds until the next
// look: 0 after printing, ACTIVITY_NOTHING_DUE when none waits.
uint32_t ConfirmWaitDue();
// Prints every waiting line.
void ConfirmWaitLoopEnd();
