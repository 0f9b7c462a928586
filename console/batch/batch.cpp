#include "console/batch/batch.h"

#include <chrono>
#include <cstdio>

#include "console/decimal.h"
#include "console/print.h"
#include "platform/keys.h"
#include "platform/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest batch run: a day, so that the end never overflows a clock.
constexpr uint64_t MAX_BATCH_MS = 24ull * 3600 * 1000;

bool g_batch;
uint64_t g_durationMs; // 0: no time limit
Clock::time_point g_end;
bool g_dropped; // the receive queue dropped objects: the run has failed

// A batch run whose lines go to a file or pipe, and that has no statistics
// to show the features' progress among: a line of it every so often.
constexpr auto PROGRESS_PERIOD = std::chrono::seconds(10);
bool g_progress;
Clock::time_point g_nextProgress;

bool TakeBatchOption(const char *value, char *reason) {
  g_batch = true;
  g_durationMs = 0;
  // Above 0 and at most a day.
  if (value != nullptr && !ReadSeconds(value, 1, MAX_BATCH_MS, &g_durationMs)) {
    snprintf(reason, OPTION_REASON_SIZE, "'%.40s' is no number of seconds (e.g. 10 or 0.5, at most a day)",
             value);
    return false;
  }
  return true;
}

bool BatchMode() { return g_batch; }

// The other features' checks are done: one that makes the run a batch run
// (the self-test) makes it one without a time.
bool Check(char *reason) {
  if (!g_batch && FeaturesAny(&Feature::makesBatchRun))
    return TakeBatchOption(nullptr, reason);
  return true;
}

void RunBegin(const RunConfig *, ErrorText) {
  g_dropped = false;
  g_progress = false;
  g_end = Clock::time_point::max();
}

// The command loop begins: the run's time starts, and every channel set up
// goes on the bus.
const char *FirstKeys(const RunConfig *config) {
  if (!g_batch)
    return "";
  g_end = Clock::now() + std::chrono::milliseconds(g_durationMs);
  g_progress = !FeaturesAny(&Feature::showsProgress) && !TerminalIsScreen();
  g_nextProgress = Clock::now() + PROGRESS_PERIOD;
  return config->channelCount == 2 ? "45" : "4";
}

// "Batch play: line 1200 of 4000 (30%), 7.0 s left", a line for each
// feature with work under way; the next time on a fixed grid, after a loop
// that was held up past it from then.
void ProgressLines(Clock::time_point now) {
  constexpr unsigned MOST = 4;
  char lines[MOST][FEATURE_LINE_SIZE];
  unsigned count = FeaturesAskProgress(lines, MOST);
  for (unsigned i = 0; i < count; ++i)
    PrintFormat("Batch %s\n", lines[i]);
  g_nextProgress += PROGRESS_PERIOD;
  if (g_nextProgress <= now)
    g_nextProgress = now + PROGRESS_PERIOD;
}

int64_t UsUntil(Clock::time_point then, Clock::time_point now) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(then - now).count();
  return left <= 0 ? 0 : left;
}

void Dropped(uint8_t, uint32_t) { g_dropped = true; }

int64_t DueUs(ErrorText) {
  if (!g_batch)
    return FEATURE_NOTHING_DUE_US;
  Clock::time_point now = Clock::now();
  int64_t due = FEATURE_NOTHING_DUE_US;
  if (g_progress) {
    if (now >= g_nextProgress)
      ProgressLines(now);
    due = UsUntil(g_nextProgress, now);
  }
  if (g_durationMs == 0)
    return due;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g_end - now).count();
  int64_t end = left <= 0 ? 0 : DueMsToUs(static_cast<uint32_t>(left));
  return end < due ? end : due;
}

bool Failed() { return g_dropped; }

bool Over() {
  if (!g_batch)
    return false;
  // A run with its time lasts that time, whatever the features have done.
  if (g_durationMs != 0)
    return Clock::now() >= g_end;
  return FeaturesAskHold() == HOLD_DONE;
}

bool KeysClosed() { return g_batch && KeysEnded(); }

bool EndWithoutPrompt(const ErrorText runText, bool failed, int *status) {
  if (!g_batch)
    return false;
  *status = ErrorTextEmpty(runText) && !failed ? 0 : 1;
  return true;
}

const OptionSpec OPTIONS[] = {{"batch", OPTION_VALUE_OPTIONAL, false, TakeBatchOption}};

} // namespace

const Feature BATCH_FEATURE = {
    .name = "batch",
    .options = OPTIONS,
    .optionCount = 1,
    .check = Check,
    .runBegin = RunBegin,
    .firstKeys = FirstKeys,
    .dropped = Dropped,
    .dueUs = DueUs,
    .failed = Failed,
    .runOver = Over,
    .keysClosed = KeysClosed,
    .neverPrompt = BatchMode,
    .endWithoutPrompt = EndWithoutPrompt,
};
