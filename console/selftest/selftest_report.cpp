// The self-test's summary and verdict (console/selftest/selftest.h).
#include <cinttypes>
#include <cstdio>

#include "console/print.h"
#include "console/selftest/selftest_state.h"
#include "console/tx/bus_rate.h"

namespace {

// One line per direction, from channel `from` to channel `1 - from`. The confirmed count is shown
// only when that sending channel ran with transmit confirmation, since without it the count would
// stay 0 and read as a loss.
void DirectionLine(uint8_t from) {
  const TestDirection &d = g_test.dir[from];
  char confirmed[48] = "not confirmed (confirmation off)";
  if (g_test.modes[from] & MODE_TX_CONFIRMATION)
    snprintf(confirmed, sizeof confirmed, "confirmed %" PRIu64, d.confirmed);
  PrintFormat("Selftest %u->%u: sent %" PRIu64 ", received %" PRIu64 ", %s\n", from, 1 - from,
              d.sent, d.received, confirmed);
}

// The frames of the load phase against the most the bus carries of them:
// from the end of the first frame received to the end of the last, the
// frames after the first, and their bits on the wire.
void LoadLine() {
  const TestDirection &a = g_test.dir[0], &b = g_test.dir[1];
  uint64_t frames = a.loadReceived + b.loadReceived;
  if (frames < 2)
    return;
  // One clock serves both directions. If any load frame in either direction lacked a stamp, both
  // use the program's clock, so the first and last times are comparable.
  int clock = a.loadUnstamped || b.loadUnstamped ? LOAD_CLOCK : LOAD_STAMPS;
  // The direction whose first load frame came earliest, skipping a direction that received none.
  // On a tie, direction 0 is chosen.
  const TestDirection &first = a.loadReceived == 0                              ? b
                               : b.loadReceived == 0                            ? a
                               : a.loadFirstUs[clock] <= b.loadFirstUs[clock] ? a
                                                                                : b;
  const TestDirection &latest = a.loadReceived == 0                            ? b
                                : b.loadReceived == 0                          ? a
                                : a.loadLastUs[clock] >= b.loadLastUs[clock] ? a
                                                                               : b;
  int64_t us = latest.loadLastUs[clock] - first.loadFirstUs[clock];
  // Timing starts at the end of the first frame, so that frame's bits are left out. Example: 1001
  // frames in 0.25 s carried 1000/0.25 = 4000/s. If 111000 bits followed at 500000 bit/s, most =
  // 1000·500000/111000 ≈ 4505/s, which prints 88.8%.
  uint64_t bits = a.loadBits + b.loadBits - first.loadFirstBits;
  // Channel 0's bit rate is used for the whole bus.
  uint32_t bitrate = RateOf(0).bitrate;
  // Prints nothing when there is no positive span, no bits or no known rate. Each of these would
  // make the division below meaningless.
  if (us <= 0 || bits == 0 || bitrate == 0)
    return;
  double seconds = us / 1e6, carried = double(frames - 1) / seconds;
  double most = double(frames - 1) * bitrate / double(bits);
  PrintFormat("Selftest load: %.3f s (%s), %.0f frames/s of at most %.0f/s for these frames at "
              "%" PRIu32 " bit/s: %.1f%%\n",
              seconds, clock == LOAD_STAMPS ? "time stamps" : "the program's clock", carried, most,
              bitrate, 100.0 * carried / most);
}

// The median and 99th percentile come from the histogram and are accurate only to within one
// bucket.
void DelayLine() {
  if (g_test.delays.count == 0) {
    PrintText("Selftest delay: not measured (it needs confirmations and time stamps)\n");
    return;
  }
  PrintFormat("Selftest delay from confirmation to reception: median %" PRId64
              " us, 99th percentile %" PRId64 " us (%" PRIu64 " frames)\n",
              DelayQuantile(&g_test.delays, 0.5), DelayQuantile(&g_test.delays, 0.99),
              g_test.delays.count);
}

} // namespace

// The counts come first and the verdict last. The verdict line depends only on g_test.failed, not
// on the counts shown above it.
void SelftestReport() {
  DirectionLine(0);
  DirectionLine(1);
  LoadLine();
  DelayLine();
  PrintFormat("Selftest lost: queue %" PRIu32 ", overflows %" PRIu64 ", driver %" PRIu64
              "; status changes %" PRIu64 "\n",
              g_test.queueLost, g_test.overflows, g_test.driverLost, g_test.statusChanges);
  // Printed only once a difference has been recorded.
  if (g_test.difference[0] != '\0')
    PrintFormat("Selftest difference: %s\n", g_test.difference);
  if (g_test.failed)
    PrintFormat("Selftest: FAIL: %s\n", g_test.reason);
  else
    PrintText("Selftest: PASS\n");
}
