#include "console/batch.h"

#include <chrono>
#include <cstdio>

#include "console/activity.h"
#include "console/decimal.h"
#include "console/options.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest batch run: a day, so that the end never overflows a clock.
constexpr uint64_t MAX_BATCH_MS = 24ull * 3600 * 1000;

bool g_batch;
uint64_t g_durationMs; // 0: no time limit
Clock::time_point g_end;
unsigned g_holders;
bool g_held;
bool g_failed;

// SECONDS: a decimal number with at most three decimals ("10", "0.5"),
// above 0 and at most a day.
bool ParseSeconds(const char *text, uint64_t *ms) {
  const char *rest = ReadDecimal(text, 3, MAX_BATCH_MS, ms);
  return rest != nullptr && *rest == '\0' && *ms > 0;
}

} // namespace

bool TakeBatchOption(const char *value, char *reason) {
  g_batch = true;
  g_durationMs = 0;
  if (value != nullptr && !ParseSeconds(value, &g_durationMs)) {
    snprintf(reason, OPTION_REASON_SIZE, "'%.40s' is no number of seconds (e.g. 10 or 0.5, at most a day)",
             value);
    return false;
  }
  return true;
}

bool BatchMode() { return g_batch; }

void BatchHold() {
  ++g_holders;
  g_held = true;
}

void BatchRelease() {
  if (g_holders > 0)
    --g_holders;
}

void BatchNoteFailure() { g_failed = true; }

void BatchRunBegin() {
  g_holders = 0;
  g_held = false;
  g_failed = false;
  g_end = Clock::time_point::max();
}

const char *BatchLoopBegin(uint8_t channelCount) {
  if (!g_batch)
    return "";
  g_end = Clock::now() + std::chrono::milliseconds(g_durationMs);
  return channelCount == 2 ? "45" : "4";
}

uint32_t BatchDue() {
  if (!g_batch || g_durationMs == 0)
    return ACTIVITY_NOTHING_DUE;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g_end - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

bool BatchOver() {
  if (!g_batch)
    return false;
  // A run with its time lasts that time, whatever the features have done.
  if (g_durationMs != 0)
    return Clock::now() >= g_end;
  return g_held && g_holders == 0;
}

bool BatchEndWithoutPrompt(const ErrorText runText, int *status) {
  if (!g_batch)
    return false;
  *status = ErrorTextEmpty(runText) && !g_failed ? 0 : 1;
  return true;
}
