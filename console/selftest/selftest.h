// --selftest[=SECONDS]: a test of an interface whose two channels are on one
// bus, with a verdict. After the start-up both channels go on the bus (as in
// a batch run, console/batch/batch.h); then
//
//   1. a fixed pattern of frames from channel 0 to channel 1, and when all of
//      it has arrived, the same pattern back (selftest_frames.h);
//   2. full load for SECONDS (default 5; 0 leaves it out): both channels send
//      at once, each keeping its transmit FIFO full (the scheduler tries a
//      frame refused with status 2 again).
//
// Every frame must arrive on the other channel exactly once, in order, byte
// for byte; under transmit confirmation each confirmation must be the frame
// sent; no controller status event other than "active, no error", no
// receiver overflow, no object dropped by the program's queue, no loss the
// driver reports. The test's frames and confirmations are checked, not shown.
// At the end of the run, after the usual last lines, a summary and one
// verdict line:
//
//   "Selftest: PASS\n"   or   "Selftest: FAIL: <reason>\n"
//
// and the program ends without the end prompt: status 0 when the test passed,
// 1 when it did not. A channel that hears nothing of the other fails the test
// after SELFTEST_SILENCE_MS. docs/selftest.md has the lines.
#pragma once
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"

extern const Feature SELFTEST_FEATURE;

// How long a channel may hear nothing of frames the other one sent before
// the test fails.
constexpr uint32_t SELFTEST_SILENCE_MS = 2000;

bool TakeSelftestOption(const char *value, char *reason);

bool SelftestOn();

// An object taken from the driver (HandleObject). False for the test's own
// frames and confirmations, which are checked and not shown.
bool SelftestObject(const uint8_t *object);

// ---- its hooks (the row in selftest.cpp) ----
void SelftestRunBegin(const RunConfig *config);
void SelftestLoopBegin();
void SelftestBusOff(uint8_t channel);
// Moves the test on; the milliseconds until it next needs to look.
uint32_t SelftestDue();
void SelftestLoopEnd();
// The summary and the verdict, after the run's last lines.
void SelftestRunEnd();
