#include "console/tx/confirm_wait.h"

#include <cstring>

#include "console/feature.h"
#include "console/print.h"
#include "console/tx/transmit.h"
#include "protocol/objects.h"

namespace {

constexpr unsigned MAX_WAITING = TX_MAX_STREAMS;
constexpr size_t LINE_CHARS = 639;

struct Waiting {
  char line[LINE_CHARS + 1];
  uint64_t target[CHANNEL_COUNT]; // frames written when the line came
  int64_t since;                  // the line's time, or the last confirmation's after it
};

bool g_confirming[CHANNEL_COUNT];
// Confirmations taken, and frames no longer waited for (at a bus on).
uint64_t g_settled[CHANNEL_COUNT];
Waiting g_waiting[MAX_WAITING];
unsigned g_first, g_count; // a ring of waiting lines, oldest first

// The scheduler counts the test frames of keys 6 and 7 too.
uint64_t Written(uint8_t channel) { return TxCountersOf(channel)->sent; }

void PrintLine(const char *line) { PrintFormat("%s\n", line); }

bool Ready(const Waiting &w, int64_t now) {
  if (now - w.since >= CONFIRM_WAIT_US)
    return true;
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c)
    if (g_confirming[c] && g_settled[c] < w.target[c])
      return false;
  return true;
}

// Prints the waiting lines in order, up to the first that is not ready (or
// all of them); returns whether it printed any.
bool PrintReady(bool all) {
  int64_t now = TxNowUs();
  bool printed = false;
  while (g_count > 0 && (all || Ready(g_waiting[g_first], now))) {
    PrintLine(g_waiting[g_first].line);
    g_first = (g_first + 1) % MAX_WAITING;
    --g_count;
    printed = true;
  }
  return printed;
}

} // namespace

void PrintAfterConfirmations(const char *line) {
  Waiting w{};
  w.since = TxNowUs();
  bool waits = false;
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c) {
    w.target[c] = Written(c);
    waits = waits || (g_confirming[c] && g_settled[c] < w.target[c]);
  }
  if ((!waits && g_count == 0) || g_count == MAX_WAITING) {
    PrintLine(line);
    return;
  }
  size_t length = strnlen(line, LINE_CHARS);
  memcpy(w.line, line, length);
  w.line[length] = '\0';
  g_waiting[(g_first + g_count) % MAX_WAITING] = w;
  ++g_count;
}

bool ConfirmWaitPending() { return g_count > 0; }

void ConfirmWaitRunBegin(const RunConfig *config) {
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c) {
    g_confirming[c] = (config->channel[c].specialModes & MODE_TX_CONFIRMATION) != 0;
    g_settled[c] = 0;
  }
  g_first = g_count = 0;
}

void ConfirmWaitBusOn(uint8_t channel) {
  if (channel < CHANNEL_COUNT && g_settled[channel] < Written(channel))
    g_settled[channel] = Written(channel);
}

void ConfirmWaitObject(const uint8_t *object) {
  uint8_t channel = object[CH_CHANNEL];
  if (object[OBJ_GID] != GID_CANL2 || channel >= CHANNEL_COUNT ||
      (object[OBJ_OID] != OID_CANL2_TX_CONFIRM && object[OBJ_OID] != OID_CANL2_TX_CONFIRM_TS))
    return;
  ++g_settled[channel];
  // The lines that wait for this channel wait on from now.
  int64_t now = g_count > 0 ? TxNowUs() : 0;
  for (unsigned i = 0; i < g_count; ++i) {
    Waiting &w = g_waiting[(g_first + i) % MAX_WAITING];
    if (g_settled[channel] <= w.target[channel])
      w.since = now;
  }
}

uint32_t ConfirmWaitDue() {
  if (PrintReady(false))
    return 0; // what waited for the line (a batch run's end) goes on at once
  if (g_count == 0)
    return ACTIVITY_NOTHING_DUE;
  int64_t left = g_waiting[g_first].since + CONFIRM_WAIT_US - TxNowUs();
  return left <= 0 ? 0 : static_cast<uint32_t>((left + 999) / 1000);
}

void ConfirmWaitLoopEnd() { PrintReady(true); }

namespace {

void RunBegin(const RunConfig *config, ErrorText) { ConfirmWaitRunBegin(config); }

bool Object(FeatureObject *view) {
  ConfirmWaitObject(view->object);
  return true;
}

int64_t DueUs(ErrorText) { return DueMsToUs(ConfirmWaitDue()); }

} // namespace

const Feature CONFIRM_WAIT_FEATURE = {
    .name = "confirm-wait",
    .runBegin = RunBegin,
    .busOn = ConfirmWaitBusOn,
    .object = Object,
    .dueUs = DueUs,
    .loopEnd = ConfirmWaitLoopEnd,
};
