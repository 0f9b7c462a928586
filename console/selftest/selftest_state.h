// The self-test's state (selftest.h), shared by its course (selftest.cpp),
// its checks of what arrives (selftest_check.cpp) and its summary
// (selftest_report.cpp). One test per run.
#pragma once
#include <cstdint>

#include "console/selftest/selftest_frames.h"
#include "platform/compiler.h"
#include "protocol/objects.h"

enum TestPhase {
  TEST_NOT_BEGUN,       // the command loop has not begun
  TEST_WAITING_FOR_BUS, // for both channels to be on the bus
  TEST_PATTERN_0,       // the pattern from channel 0 to channel 1
  TEST_PATTERN_1,       // and back
  TEST_LOAD,            // both ways at once
  TEST_SETTLING,        // for the last frames and confirmations
  TEST_QUIET,           // for a frame too many
  TEST_DONE,
};

// Frames whose confirmation and reception stamps are paired: the most one
// may run ahead of the other.
constexpr unsigned DELAY_RING = 8192;
constexpr int64_t NO_STAMP = INT64_MIN;
enum LoadTime { LOAD_CLOCK, LOAD_STAMPS };

// One direction, named by its sending channel. Its frames are counted from
// 0 over the whole test (pattern, then load).
struct TestDirection {
  int stream;
  bool paused;         // the stream ended with its window full
  uint64_t limit;      // the frames it may send in this phase
  uint64_t handed;     // frames handed to the scheduler
  uint64_t sent;       // frames the driver took
  uint64_t received;   // by the other channel, as sent
  uint64_t confirmed;  // confirmations, as sent
  int64_t startUs;     // the phase's start: its frames' deadlines count from it
  uint64_t phaseFirst; // the phase's first frame
  int64_t heardUs;     // the last reception, or the first send waited for
  int64_t confirmedUs; // likewise for confirmations
  int64_t confirmUs[DELAY_RING], rxUs[DELAY_RING]; // stamps in microseconds
  // Load frames received: count, bits, the first one's bits, and the first
  // and last time, on the program's clock and from the time stamps (when
  // every one had a stamp).
  uint64_t loadReceived, loadBits;
  unsigned loadFirstBits;
  int64_t loadFirstUs[2], loadLastUs[2]; // [LOAD_CLOCK], [LOAD_STAMPS]
  bool loadUnstamped;
};

struct SelftestState {
  TestPhase phase;
  uint8_t channels;
  uint8_t modes[CHANNEL_COUNT];
  uint16_t resolutionUs[CHANNEL_COUNT]; // from the set-up answers
  int64_t beganUs, loadBeganUs, loadEndUs, quietEndUs;
  TestDirection dir[CHANNEL_COUNT];
  uint32_t queueAtStart[CHANNEL_COUNT];
  uint32_t queueLost; // objects the queue dropped, to the end of the test
  uint64_t overflows, driverLost, statusChanges;
  DelayHistogram delays;
  bool failed;
  char reason[160];
  char difference[160];
};

extern SelftestState g_test;

bool TestRunning();
bool TestConfirming(uint8_t channel); // under transmit confirmation
// Ends the test as failed, with the reason (the first failure counts).
void TestFail(const char *format, ...) ZR_PRINTF_FORMAT(1, 2);
// The first difference: "0->1 frame 57 (pattern): expected X, <what> Y",
// a frame null for "nothing".
void TestDifference(uint8_t from, uint64_t k, const char *what, const CanFrame *expected,
                    const CanFrame *got);

// The summary lines and the verdict.
void SelftestReport();
