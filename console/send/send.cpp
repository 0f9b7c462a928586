#include "console/send/send.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/feature.h"
#include "console/print.h"
#include "console/tx/confirm_wait.h"
#include "console/tx/stream_end.h"
#include "console/tx/transmit.h"
#include "display/frame_text.h"
#include "platform/compiler.h"
#include "protocol/frame_check.h"

namespace {

constexpr uint32_t MIN_PERIOD_US = 100;
constexpr uint32_t MAX_PERIOD_US = 3600u * 1000000u;
constexpr int64_t NEVER = INT64_MAX;

// The gaps between a send's frames: between their confirmations on a channel
// that confirms, between their writes on one that does not.
struct Period {
  uint64_t count;
  int64_t first, last;
  int64_t minGap, maxGap;
};

void PeriodAdd(Period *p, int64_t at) {
  if (p->count == 0) {
    p->first = at;
  } else {
    int64_t gap = at - p->last;
    if (p->count == 1 || gap < p->minGap)
      p->minGap = gap;
    if (p->count == 1 || gap > p->maxGap)
      p->maxGap = gap;
  }
  p->last = at;
  ++p->count;
}

int64_t PeriodMean(const Period &p) {
  return (p.last - p.first) / static_cast<int64_t>(p.count - 1);
}

struct SendState {
  int stream = TX_NO_STREAM;
  unsigned cookie; // its slot and its start (the scheduler's news of an earlier start is old)
  bool started;    // it ran in this run
  bool confirming; // its channel confirms: "on the bus" counts confirmations
  uint64_t index;  // frames handed to the scheduler since the start
  int64_t start;   // deadline of the first frame
  uint64_t taken;  // by the driver
  uint64_t onBus;  // confirmed
  uint64_t lost;   // taken, never to be confirmed
  uint64_t refused;
  bool refusalShown;
  bool blocked;         // its frame is refused with status 2 (the interface's FIFO is full)
  int64_t waitingSince; // since when frames wait (unconfirmed or blocked), on TxNowUs
  int64_t progressUs;   // its last confirmation (without confirmations: frame taken)
  bool stalled;         // its stall line is shown, nothing went since
  Period period;
  bool ended;     // its stream has ended
  bool lineWaits; // ended: its line waits for the confirmations
  bool holding;   // a batch run waits for this send
  bool entered;   // entered during the run (SendEnter), not an option
};

SendSpec g_specs[SEND_MAX];
unsigned g_count;   // options and entries
unsigned g_options; // of which options
SendState g_state[SEND_MAX];
unsigned g_starts;  // the sends' starts in this program, for their cookies
uint64_t g_missing; // frames of this run's sends that did not reach the bus
bool g_looping;     // between the command loop's begin and end

const char *ParsePeriod(const char *p, SendSpec *spec) {
  const char *const FORM = "the period is a number and ms or s (@100ms, @2.5ms, @1s)";
  // Read with room above the largest period, so that one too long is told
  // apart from one that does not read.
  constexpr uint64_t ABOVE = uint64_t(MAX_PERIOD_US) * 1000;
  uint64_t us = 0;
  const char *rest = ReadDecimal(p, 3, ABOVE, &us); // milliseconds, in microseconds
  if (rest != nullptr && rest[0] == 'm' && rest[1] == 's') {
    rest += 2;
  } else if ((rest = ReadDecimal(p, 6, ABOVE, &us)) != nullptr && rest[0] == 's') {
    rest += 1;
  } else {
    return FORM;
  }
  if (us < MIN_PERIOD_US || us > MAX_PERIOD_US)
    return "the period must be from 0.1 ms to 3600 s";
  spec->periodUs = static_cast<uint32_t>(us);
  if (*rest == ' ')
    ++rest;
  if (*rest == 'x' || *rest == 'X') {
    uint64_t count;
    const char *end = ReadDecimal(rest + 1, 0, UINT32_MAX, &count);
    if (end == nullptr || *end != '\0' || count == 0)
      return "the count is a whole number from 1 to 4294967295 after the x (@100msx50)";
    spec->count = static_cast<uint32_t>(count);
    rest = end;
  }
  return *rest == '\0' ? nullptr : "unexpected text after the period (@PERIOD[xCOUNT])";
}

bool Single(unsigned i) { return g_specs[i].periodUs == 0; }

uint64_t Unconfirmed(const SendState &st) {
  return st.confirming ? st.taken - st.onBus - st.lost : 0;
}

bool Waiting(const SendState &st) { return Unconfirmed(st) > 0 || st.blocked; }

// Frames it was asked for and that neither reached the bus nor were refused:
// of a single or counted send, those it did not get on the bus; of one
// without a count, those taken and never confirmed.
uint64_t Missing(unsigned i) {
  const SendState &st = g_state[i];
  uint64_t done = st.confirming ? st.onBus : st.taken;
  uint64_t asked = Single(i) ? 1 : g_specs[i].count;
  if (asked == 0)
    return st.confirming ? st.taken - st.onBus : 0;
  return asked > done + st.refused ? asked - done - st.refused : 0;
}

// When the send counts as stalled: a second after it began to wait, or after
// its last progress since; NEVER while nothing waits.
int64_t StallAt(const SendState &st) {
  if (!Waiting(st))
    return NEVER;
  int64_t since = st.waitingSince > st.progressUs ? st.waitingSince : st.progressUs;
  return since + CONFIRM_WAIT_US;
}

// Appends to a line of size bytes that holds *n characters.
void Append(char *line, size_t size, int *n, const char *format, ...) ZR_PRINTF_FORMAT(4, 5);
void Append(char *line, size_t size, int *n, const char *format, ...) {
  if (*n < 0 || static_cast<size_t>(*n) >= size)
    return;
  va_list args;
  va_start(args, format);
  int k = vsnprintf(line + *n, size - static_cast<size_t>(*n), format, args);
  va_end(args);
  if (k > 0)
    *n = static_cast<size_t>(*n + k) < size ? *n + k : static_cast<int>(size) - 1;
}

// "32 queued, 0 on the bus" or "40 taken by the driver".
void AppendCounts(char *line, size_t size, int *n, const SendState &st) {
  if (st.confirming)
    Append(line, size, n, "%" PRIu64 " queued, %" PRIu64 " on the bus", st.taken, st.onBus);
  else
    Append(line, size, n, "%" PRIu64 " taken by the driver", st.taken);
}

// The controller's state as a stall's reason tells it.
const char *ChipStateText(uint8_t state) {
  switch (state) {
  case CHIP_STATE_WARNING:
    return "warning state";
  case CHIP_STATE_PASSIVE:
    return "error passive";
  case CHIP_STATE_BUS_OFF:
    return "bus off";
  default: // a driver that tells bit 6 only
    return "warning state or error passive";
  }
}

// What is known of why nothing goes on the send's channel: "FIFO full,
// error passive, no ACK".
void AppendReasons(char *line, size_t size, int *n, unsigned i) {
  const SendState &st = g_state[i];
  const char *comma = "";
  if (st.blocked) {
    Append(line, size, n, "FIFO full");
    comma = ", ";
  }
  const TxBusState *bus = TxBusStateOf(g_specs[i].channel);
  if (bus->known && bus->state != CHIP_STATE_ACTIVE) {
    Append(line, size, n, "%s%s", comma, ChipStateText(bus->state));
    comma = ", ";
  }
  if (bus->known && bus->chipError != 0) {
    if (TxNoAck(bus->chipError))
      Append(line, size, n, "%sno ACK", comma);
    else
      Append(line, size, n, "%serror code 0x%02x", comma, bus->chipError);
    comma = ", ";
  }
  if (*comma == '\0')
    Append(line, size, n, "no confirmation");
}

void PrintStall(unsigned i) {
  const SendState &st = g_state[i];
  char line[320];
  int n = 0;
  Append(line, sizeof line, &n, "Send %s: no frame %s for %lld s: ", g_specs[i].text,
         st.confirming ? "on the bus" : "taken by the driver",
         static_cast<long long>(CONFIRM_WAIT_US / 1000000));
  AppendCounts(line, sizeof line, &n, st);
  Append(line, sizeof line, &n, "; ");
  AppendReasons(line, sizeof line, &n, i);
  PrintFormat("%s\n", line);
}

// The end line of a send: its counts, the frames missing, the period.
void PrintCounts(unsigned i, uint64_t missing) {
  const SendState &st = g_state[i];
  char line[320];
  int n = 0;
  Append(line, sizeof line, &n, "Send %s: ", g_specs[i].text);
  AppendCounts(line, sizeof line, &n, st);
  Append(line, sizeof line, &n, ", %" PRIu64 " refused", st.refused);
  if (missing > 0)
    Append(line, sizeof line, &n, ", %" PRIu64 " missing", missing);
  if (st.period.count >= 2)
    Append(line, sizeof line, &n, "; period min %.3f ms, mean %.3f ms, max %.3f ms",
           st.period.minGap / 1000.0, PeriodMean(st.period) / 1000.0, st.period.maxGap / 1000.0);
  PrintFormat("%s\n", line);
}

void Release(unsigned i) {
  if (g_state[i].holding) {
    g_state[i].holding = false;
    TxBatchReleaseSoon();
  }
}

// Its line, once: a periodic send's counts always; a single frame's only
// when it did not reach the bus.
void Finish(unsigned i) {
  SendState &st = g_state[i];
  st.lineWaits = false;
  uint64_t missing = Missing(i);
  g_missing += missing;
  if (!Single(i))
    PrintCounts(i, missing);
  else if (st.taken == 0 && st.refused == 0)
    PrintFormat("Send %s: not sent, stopped first\n", g_specs[i].text);
  else if (missing > 0)
    PrintCounts(i, missing);
  Release(i);
}

// The send has ended: its count reached, or stopped. Its line waits for the
// confirmations of its frames on their way, but at the end of the loop.
void Ended(unsigned i) {
  SendState &st = g_state[i];
  st.ended = true;
  st.blocked = false; // a frame waiting for room is dropped with the stream
  if (g_looping && Waiting(st) && !st.stalled)
    st.lineWaits = true;
  else
    Finish(i);
}

// A change of what waits: the time it began to wait.
void Track(SendState &st, bool waited) {
  if (!waited && Waiting(st))
    st.waitingSince = TxNowUs();
}

unsigned SlotOf(unsigned cookie) { return cookie % SEND_MAX; }

bool Next(unsigned cookie, TxFrame *frame) {
  unsigned i = SlotOf(cookie);
  const SendSpec &spec = g_specs[i];
  SendState &st = g_state[i];
  bool more = spec.periodUs == 0 ? st.index == 0 : spec.count == 0 || st.index < spec.count;
  if (!more) {
    st.stream = TX_NO_STREAM;
    Ended(i);
    return false;
  }
  frame->channel = spec.channel;
  frame->frame = spec.frame;
  frame->deadlineUs = st.start + static_cast<int64_t>(st.index * spec.periodUs);
  ++st.index;
  return true;
}

void Done(unsigned cookie, const TxFrame *, TxOutcome outcome, int64_t atUs, const ErrorText text) {
  unsigned i = SlotOf(cookie);
  SendState &st = g_state[i];
  bool waited = Waiting(st);
  if (outcome == TX_SENT) {
    ++st.taken;
    st.blocked = false;
    if (!st.confirming) {
      PeriodAdd(&st.period, atUs);
      st.progressUs = TxNowUs();
      st.stalled = false;
    }
  } else if (outcome == TX_FULL) {
    st.blocked = true;
  } else {
    st.blocked = false;
    ++st.refused;
    if (!st.refusalShown)
      PrintFormat("Send %s: refused: %s\n", g_specs[i].text, text);
    st.refusalShown = true;
  }
  Track(st, waited);
}

void Confirmed(unsigned cookie, bool onBus, int64_t atUs) {
  SendState &st = g_state[SlotOf(cookie)];
  if (cookie != st.cookie)
    return; // a frame of an earlier start
  if (!onBus) {
    ++st.lost;
    return;
  }
  ++st.onBus;
  PeriodAdd(&st.period, atUs);
  st.progressUs = TxNowUs();
  st.stalled = false;
}

const TxSource SOURCE = {Next, Done, Confirmed};

const RunConfig *g_config;

// Starts the send in slot i afresh.
void Start(unsigned i) {
  SendState &st = g_state[i];
  bool holding = st.holding, entered = st.entered;
  st = SendState{};
  st.holding = holding;
  st.entered = entered;
  st.started = true;
  st.confirming = TxConfirming(g_specs[i].channel);
  st.cookie = i + SEND_MAX * (++g_starts % (UINT32_MAX / SEND_MAX));
  st.start = TxNowUs();
  st.stream = TxStreamStart(&SOURCE, st.cookie);
}

void Stop(unsigned i) {
  if (TxStreamEnd(&g_state[i].stream))
    Ended(i);
}

// The lines whose time has come: stalls, and ends whose confirmations are in
// (or have stalled). Returns the microseconds until the next look.
int64_t Look() {
  int64_t now = TxNowUs(), next = NEVER;
  for (unsigned i = 0; i < g_count; ++i) {
    SendState &st = g_state[i];
    if (!st.started)
      continue;
    if (st.stalled && !Waiting(st))
      st.stalled = false; // what it waited for is given up: nothing waits now
    int64_t at = st.stalled ? NEVER : StallAt(st);
    if (at <= now) {
      st.stalled = true;
      PrintStall(i);
      Release(i); // a batch run does not wait for a send that cannot go on
      at = NEVER;
    }
    if (st.lineWaits && (!Waiting(st) || st.stalled))
      Finish(i);
    if (at < next)
      next = at;
  }
  return next == NEVER ? FEATURE_NOTHING_DUE_US : next - now;
}

} // namespace

const char *ParseSendSpec(const char *value, SendSpec *spec) {
  memset(spec, 0, sizeof *spec);
  size_t length = strnlen(value, SEND_TEXT_CHARS + 1);
  if (length > SEND_TEXT_CHARS)
    return "longer than 63 characters";
  memcpy(spec->text, value, length);
  spec->text[length] = '\0';
  if ((value[0] != '0' && value[0] != '1') || value[1] != ':')
    return "it begins with the channel, 0 or 1, and a colon (0:123#DEADBEEF)";
  spec->channel = static_cast<uint8_t>(value[0] - '0');
  const char *frameText = value + 2;
  const char *at = strchr(frameText, '@');
  size_t frameLength = at != nullptr ? static_cast<size_t>(at - frameText) : strlen(frameText);
  if (at == nullptr && strpbrk(frameText, "xX") != nullptr)
    return "a count (x50) needs a period before it (@100msx50)";
  char frameCopy[SEND_TEXT_CHARS + 1];
  memcpy(frameCopy, frameText, frameLength);
  frameCopy[frameLength] = '\0';
  TextFrame text;
  if (const char *reason = ParseFrameText(frameCopy, &text))
    return reason;
  if (const char *why = TextFrameSendRefusal(&text))
    return why;
  CanFrameFromTextFrame(&text, &spec->frame);
  return at != nullptr ? ParsePeriod(at + 1, spec) : nullptr;
}

bool TakeSendOption(const char *value, char *reason) {
  if (g_count == SEND_MAX) {
    snprintf(reason, OPTION_REASON_SIZE, "at most %u of them", SEND_MAX);
    return false;
  }
  if (const char *why = ParseSendSpec(value, &g_specs[g_count])) {
    snprintf(reason, OPTION_REASON_SIZE, "'%.63s': %s", value, why);
    return false;
  }
  g_options = ++g_count;
  return true;
}

void SendRunBegin(const RunConfig *config, ErrorText text) {
  g_count = g_options; // the previous run's entries are gone
  g_config = config;
  g_missing = 0;
  g_looping = false;
  for (unsigned i = 0; i < g_count; ++i) {
    g_state[i] = SendState{};
    if (g_specs[i].channel >= config->channelCount && ErrorTextEmpty(text))
      FormatErrorText(text, "--send %.40s: channel %u is not set up", g_specs[i].text,
                      g_specs[i].channel);
  }
}

void SendLoopBegin() {
  g_looping = true;
  for (unsigned i = 0; i < g_count; ++i) {
    if (g_specs[i].periodUs == 0 || g_specs[i].count != 0) {
      g_state[i].holding = true;
      TxBatchHold();
    }
  }
}

void SendBusOn(uint8_t channel) {
  for (unsigned i = 0; i < g_count; ++i) {
    SendState &st = g_state[i];
    if (g_specs[i].channel != channel || TxStreamRunning(st.stream) || st.entered)
      continue;
    if (st.lineWaits)
      Finish(i); // the frames it waited for are given up with the bus on
    Start(i);
  }
}

void SendBusOff(uint8_t channel) {
  for (unsigned i = 0; i < g_count; ++i)
    if (g_specs[i].channel == channel)
      Stop(i);
}

int64_t SendDueUs() { return Look(); }

void SendLoopEnd() {
  g_looping = false;
  for (unsigned i = 0; i < g_count; ++i) {
    Stop(i);
    if (g_state[i].lineWaits)
      Finish(i);
  }
  if (g_missing > 0)
    PrintFormat("Send: %" PRIu64 " frame%s missing in all\n", g_missing, g_missing == 1 ? "" : "s");
}

bool SendFailed() { return g_missing > 0; }

const char *SendEnter(const SendSpec *spec) {
  if (g_config == nullptr || spec->channel >= g_config->channelCount)
    return "the channel is not set up";
  if (!TxOnBus(spec->channel))
    return "the channel is not on the bus (4/5 puts it on)";
  unsigned slot = g_options;
  while (slot < g_count && (TxStreamRunning(g_state[slot].stream) || g_state[slot].lineWaits))
    ++slot;
  if (slot == SEND_MAX)
    return "too many sends at a time (S stops the periodic ones)";
  g_specs[slot] = *spec;
  g_state[slot] = SendState{};
  g_state[slot].entered = true;
  Start(slot);
  if (g_state[slot].stream == TX_NO_STREAM) {
    g_state[slot].started = false;
    return "too many frames streams at a time";
  }
  if (slot == g_count)
    ++g_count;
  return nullptr;
}

unsigned SendStopPeriodic() {
  unsigned stopped = 0;
  for (unsigned i = 0; i < g_count; ++i) {
    if (g_specs[i].periodUs != 0 && TxStreamRunning(g_state[i].stream)) {
      Stop(i);
      ++stopped;
    }
  }
  return stopped;
}

unsigned SendRunningLines(char lines[][FEATURE_LINE_SIZE], unsigned most) {
  unsigned n = 0;
  int64_t now = TxNowUs();
  for (unsigned i = 0; i < g_count && n < most; ++i) {
    const SendState &st = g_state[i];
    bool running = !Single(i) && TxStreamRunning(st.stream);
    if (!running && !st.lineWaits)
      continue;
    int length = 0;
    Append(lines[n], FEATURE_LINE_SIZE, &length, "%ssend %s: ", st.stalled ? FEATURE_LINE_MARK : "",
           g_specs[i].text);
    AppendCounts(lines[n], FEATURE_LINE_SIZE, &length, st);
    if (st.period.count >= 2) {
      int64_t mean = PeriodMean(st.period);
      Append(lines[n], FEATURE_LINE_SIZE, &length, ", period %lld.%03lld ms",
             static_cast<long long>(mean / 1000), static_cast<long long>(mean % 1000));
    }
    if (st.stalled) {
      int64_t since = st.waitingSince > st.progressUs ? st.waitingSince : st.progressUs;
      Append(lines[n], FEATURE_LINE_SIZE, &length,
             "; stalled %lld s: ", static_cast<long long>((now - since) / 1000000));
      AppendReasons(lines[n], FEATURE_LINE_SIZE, &length, i);
    }
    ++n;
  }
  return n;
}

const char *SendEntered(const char *line) {
  SendSpec spec;
  const char *reason = ParseSendSpec(line, &spec);
  return reason != nullptr ? reason : SendEnter(&spec);
}

namespace {

const OptionSpec OPTIONS[] = {{"send", OPTION_VALUE_REQUIRED, true, TakeSendOption}};

int64_t DueUs(ErrorText) { return SendDueUs(); }

} // namespace

const Feature SEND_FEATURE = {
    .name = "send",
    .options = OPTIONS,
    .optionCount = 1,
    .entered = SendEntered,
    .stopRepeats = SendStopPeriodic,
    .liveLines = SendRunningLines,
    .runBegin = SendRunBegin,
    .loopBegin = SendLoopBegin,
    .busOn = SendBusOn,
    .busOff = SendBusOff,
    .dueUs = DueUs,
    .failed = SendFailed,
    .loopEnd = SendLoopEnd,
};
