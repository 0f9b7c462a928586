#include "console/send/send.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/feature.h"
#include "console/print.h"
#include "console/tx/confirm_wait.h"
#include "console/tx/stream_end.h"
#include "console/tx/transmit.h"
#include "display/frame_text.h"
#include "protocol/frame_check.h"

namespace {

constexpr uint32_t MIN_PERIOD_US = 100;
constexpr uint32_t MAX_PERIOD_US = 3600u * 1000000u;

struct SendState {
  int stream = TX_NO_STREAM;
  uint64_t index; // frames handed to the scheduler since the start
  int64_t start;  // deadline of the first frame
  uint64_t sent;
  uint64_t refused;
  bool refusalShown;
  int64_t firstAt, lastAt;
  int64_t minGap, maxGap;
  bool holding; // a batch run waits for this send
  bool entered; // entered during the run (SendEnter), not an option
};

SendSpec g_specs[SEND_MAX];
unsigned g_count;   // options and entries
unsigned g_options; // of which options
SendState g_state[SEND_MAX];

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

// The line of a periodic send; one that reached its count comes after its
// frames' confirmations.
void Summary(unsigned i, bool done) {
  const SendSpec &spec = g_specs[i];
  const SendState &st = g_state[i];
  char line[256];
  int n = snprintf(line, sizeof line, "Send %s: %" PRIu64 " sent, %" PRIu64 " refused", spec.text,
                   st.sent, st.refused);
  if (n > 0 && static_cast<size_t>(n) < sizeof line && st.sent >= 2) {
    double mean = static_cast<double>(st.lastAt - st.firstAt) / static_cast<double>(st.sent - 1);
    snprintf(line + n, sizeof line - static_cast<size_t>(n),
             "; period min %.3f ms, mean %.3f ms, max %.3f ms", st.minGap / 1000.0, mean / 1000.0,
             st.maxGap / 1000.0);
  }
  if (done)
    PrintAfterConfirmations(line);
  else
    PrintFormat("%s\n", line);
}

void Release(unsigned i) {
  if (g_state[i].holding) {
    g_state[i].holding = false;
    TxBatchReleaseSoon();
  }
}

// The send has ended: by its count (done), or stopped.
void Ended(unsigned i, bool done) {
  if (g_specs[i].periodUs != 0)
    Summary(i, done);
  else if (g_state[i].sent == 0 && g_state[i].refused == 0)
    PrintFormat("Send %s: not sent, stopped first\n", g_specs[i].text);
  Release(i);
}

bool Next(unsigned i, TxFrame *frame) {
  const SendSpec &spec = g_specs[i];
  SendState &st = g_state[i];
  bool more = spec.periodUs == 0 ? st.index == 0 : spec.count == 0 || st.index < spec.count;
  if (!more) {
    st.stream = TX_NO_STREAM;
    Ended(i, true);
    return false;
  }
  frame->channel = spec.channel;
  frame->frame = spec.frame;
  frame->deadlineUs = st.start + static_cast<int64_t>(st.index * spec.periodUs);
  ++st.index;
  return true;
}

void Done(unsigned i, const TxFrame *, TxOutcome outcome, int64_t atUs, const ErrorText text) {
  SendState &st = g_state[i];
  if (outcome == TX_SENT) {
    if (st.sent == 0) {
      st.firstAt = atUs;
    } else {
      int64_t gap = atUs - st.lastAt;
      if (st.sent == 1 || gap < st.minGap)
        st.minGap = gap;
      if (st.sent == 1 || gap > st.maxGap)
        st.maxGap = gap;
    }
    st.lastAt = atUs;
    ++st.sent;
  } else if (outcome == TX_REFUSED) {
    ++st.refused;
    if (!st.refusalShown)
      PrintFormat("Send %s: refused: %s\n", g_specs[i].text, text);
    st.refusalShown = true;
  }
}

const TxSource SOURCE = {Next, Done};

const RunConfig *g_config;

void Stop(unsigned i) {
  if (TxStreamEnd(&g_state[i].stream))
    Ended(i, false);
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
  for (unsigned i = 0; i < g_count; ++i) {
    g_state[i] = SendState{};
    if (g_specs[i].channel >= config->channelCount && ErrorTextEmpty(text))
      FormatErrorText(text, "--send %.40s: channel %u is not set up", g_specs[i].text,
                      g_specs[i].channel);
  }
}

void SendLoopBegin() {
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
    bool holding = st.holding;
    st = SendState{};
    st.holding = holding;
    st.start = TxNowUs();
    st.stream = TxStreamStart(&SOURCE, i);
  }
}

void SendBusOff(uint8_t channel) {
  for (unsigned i = 0; i < g_count; ++i)
    if (g_specs[i].channel == channel)
      Stop(i);
}

void SendLoopEnd() {
  for (unsigned i = 0; i < g_count; ++i)
    Stop(i);
}

const char *SendEnter(const SendSpec *spec) {
  if (g_config == nullptr || spec->channel >= g_config->channelCount)
    return "the channel is not set up";
  if (!TxOnBus(spec->channel))
    return "the channel is not on the bus (4/5 puts it on)";
  unsigned slot = g_options;
  while (slot < g_count && TxStreamRunning(g_state[slot].stream))
    ++slot;
  if (slot == SEND_MAX)
    return "too many sends at a time (S stops the periodic ones)";
  g_specs[slot] = *spec;
  g_state[slot] = SendState{};
  g_state[slot].entered = true;
  g_state[slot].start = TxNowUs();
  g_state[slot].stream = TxStreamStart(&SOURCE, slot);
  if (g_state[slot].stream == TX_NO_STREAM)
    return "too many frames streams at a time";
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
  for (unsigned i = 0; i < g_count && n < most; ++i) {
    const SendState &st = g_state[i];
    if (g_specs[i].periodUs == 0 || !TxStreamRunning(st.stream))
      continue;
    int length = snprintf(lines[n], FEATURE_LINE_SIZE, "send %s: %" PRIu64 " sent", g_specs[i].text,
                          st.sent);
    if (length > 0 && unsigned(length) < FEATURE_LINE_SIZE && st.sent >= 2) {
      int64_t mean = (st.lastAt - st.firstAt) / int64_t(st.sent - 1);
      snprintf(lines[n] + length, FEATURE_LINE_SIZE - unsigned(length), ", period %lld.%03lld ms",
               static_cast<long long>(mean / 1000), static_cast<long long>(mean % 1000));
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
    .loopEnd = SendLoopEnd,
};
