#include "console/stats/stats.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/feature.h"
#include "console/print.h"
#include "console/tx/bus_rate.h"
#include "console/tx/transmit.h"
#include "protocol/frame_bits.h"
#include "protocol/loss_report.h"
#include "protocol/objects.h"

namespace {

constexpr uint64_t DEFAULT_PERIOD_MS = 1000;
constexpr uint64_t MIN_PERIOD_MS = 100;
constexpr uint64_t MAX_PERIOD_MS = 3600 * 1000;

struct Counts {
  uint64_t rx, tx, bits;
};

struct ChannelStats {
  bool counted;   // on the bus, or off it with its last line still to come
  bool on;
  bool confirmed; // sent frames counted from their confirmations
  bool rateShown;
  int64_t onAtUs, offAtUs, intervalAtUs;
  Counts interval, total;
  uint64_t txSent, txBits; // the scheduler's counters when last looked at
  uint64_t queueLost;
  uint64_t overflows, driverLost, statusChanges;
  uint64_t overflowFrames; // the frames the overflow reports counted
  bool overflowUncounted;  // a report lost frames it did not count
  uint8_t status, chipError;
  uint8_t state;     // the controller's error state (CHIP_STATE_*), error active at bus on
  int64_t stateAtUs; // since when
  bool stateLeft;    // the controller has left error active since bus on: its state is shown
  uint64_t busOffs;  // the controller went bus off (not at a bus-off request)
};

bool g_on;
uint64_t g_periodMs = DEFAULT_PERIOD_MS;
uint8_t g_channels;
ChannelStats g_ch[CHANNEL_COUNT];
int64_t g_nextTickUs;
bool g_ticking;

uint8_t g_modes[CHANNEL_COUNT];

// The frames the scheduler sent since last looked at (the test frames of
// keys 6 and 7 among them), for a channel on the bus without confirmations.
void TakeSchedulerSends(uint8_t channel) {
  ChannelStats &s = g_ch[channel];
  const TxCounters *tx = TxCountersOf(channel);
  if (s.on && !s.confirmed) {
    s.interval.tx += tx->sent - s.txSent;
    s.interval.bits += tx->sentBits - s.txBits;
  }
  s.txSent = tx->sent;
  s.txBits = tx->sentBits;
}

void Add(Counts *into, const Counts &more) {
  into->rx += more.rx;
  into->tx += more.tx;
  into->bits += more.bits;
}

double PerSecond(uint64_t count, int64_t us) { return us > 0 ? count * 1e6 / us : 0.0; }

double Load(uint64_t bits, int64_t us, uint32_t bitrate) {
  return us > 0 && bitrate > 0 ? bits * 1e8 / (double(us) * bitrate) : 0.0;
}

void ShowRate(uint8_t channel) {
  ChannelStats &s = g_ch[channel];
  if (s.rateShown)
    return;
  s.rateShown = true;
  ChannelRate r = RateOf(channel);
  PrintFormat("Stats channel %u: %" PRIu32 " bit/s (BTR0 %02x, BTR1 %02x at %" PRIu32 " kHz%s)\n",
              channel, r.bitrate, r.btr0, r.btr1, r.clockKhz,
              r.clockGiven ? "" : ", the driver gave no clock");
}

const char *StateName(uint8_t state) {
  switch (state) {
  case CHIP_STATE_ACTIVE:
    return "error active";
  case CHIP_STATE_WARNING:
    return "warning";
  case CHIP_STATE_PASSIVE:
    return "error passive";
  case CHIP_STATE_BUS_OFF:
    return "bus off";
  default:
    return "warning or passive";
  }
}

// "lost: queue 0, overflows 0, driver 0; status changes 0", with
// "overflows 5 (not all counted)" when a report did not count its frames.
// The driver's figure is what it counted, in its overflow reports as they
// came or in its bus-off report, whichever says more: both count the same
// frames. Once the controller has left error active, its state as of `now`
// follows: "; error passive for 1.250 s, bus-offs 0".
void Tail(const ChannelStats &s, int64_t now, char *out, size_t size) {
  uint64_t driver = s.driverLost > s.overflowFrames ? s.driverLost : s.overflowFrames;
  int n = snprintf(out, size,
                   "lost: queue %" PRIu64 ", overflows %" PRIu64 "%s, driver %" PRIu64
                   "; status changes %" PRIu64,
                   s.queueLost, s.overflows, s.overflowUncounted ? " (not all counted)" : "",
                   driver, s.statusChanges);
  if (!s.stateLeft || n < 0 || size_t(n) >= size)
    return;
  int64_t us = now > s.stateAtUs ? now - s.stateAtUs : 0;
  snprintf(out + n, size - n, "; %s for %.3f s, bus-offs %" PRIu64, StateName(s.state), us / 1e6,
           s.busOffs);
}

// A controller status event of a channel on the bus: a change of the status,
// the error code or the error state counts; the state's time starts afresh
// when it changes.
void TakeStatus(ChannelStats &s, const uint8_t *object) {
  uint8_t state = ReadChipState(object);
  if (object[CS_STATUS] != s.status || object[CS_CHIP_ERROR] != s.chipError || state != s.state)
    ++s.statusChanges;
  s.status = object[CS_STATUS];
  s.chipError = object[CS_CHIP_ERROR];
  if (state == s.state)
    return;
  if (state == CHIP_STATE_BUS_OFF)
    ++s.busOffs;
  s.state = state;
  s.stateAtUs = TxNowUs();
  s.stateLeft = true;
}

void IntervalLine(uint8_t channel, int64_t now) {
  ChannelStats &s = g_ch[channel];
  TakeSchedulerSends(channel);
  int64_t us = now - s.intervalAtUs;
  ShowRate(channel);
  char tail[256];
  Tail(s, now, tail, sizeof tail);
  PrintFormat("Stats channel %u: rx %.0f/s, tx %.0f/s, load %.1f%%, %s\n", channel,
              PerSecond(s.interval.rx, us), PerSecond(s.interval.tx, us),
              Load(s.interval.bits, us, RateOf(channel).bitrate), tail);
  Add(&s.total, s.interval);
  s.interval = Counts{};
  s.intervalAtUs = now;
}

void TotalLine(uint8_t channel, int64_t now) {
  ChannelStats &s = g_ch[channel];
  TakeSchedulerSends(channel);
  Add(&s.total, s.interval);
  s.interval = Counts{};
  int64_t end = s.on ? now : s.offAtUs;
  int64_t us = end - s.onAtUs;
  ShowRate(channel);
  char tail[256];
  Tail(s, end, tail, sizeof tail);
  PrintFormat("Stats channel %u, %.3f s on the bus: rx %" PRIu64 " (%.0f/s), tx %" PRIu64
              " (%.0f/s), load %.1f%%, %s\n",
              channel, us / 1e6, s.total.rx, PerSecond(s.total.rx, us), s.total.tx,
              PerSecond(s.total.tx, us), Load(s.total.bits, us, RateOf(channel).bitrate), tail);
  s.counted = false;
}

// The other features' progress (a play's), a line each.
void ProgressLines() {
  constexpr unsigned MOST = 4;
  char lines[MOST][FEATURE_LINE_SIZE];
  unsigned count = FeaturesAskProgress(lines, MOST);
  for (unsigned i = 0; i < count; ++i)
    PrintFormat("Stats %s\n", lines[i]);
}

void DriverLossReport(const uint8_t *object) {
  uint8_t channel;
  uint64_t lost;
  if (ReadLossReport(object, &channel, &lost) && g_ch[channel].counted)
    g_ch[channel].driverLost = lost;
}

} // namespace

bool TakeStatsOption(const char *value, char *reason) {
  g_on = true;
  g_periodMs = DEFAULT_PERIOD_MS;
  if (value == nullptr)
    return true;
  if (!ReadSeconds(value, MIN_PERIOD_MS, MAX_PERIOD_MS, &g_periodMs)) {
    snprintf(reason, OPTION_REASON_SIZE,
             "'%.40s' is no number of seconds from 0.1 to 3600 (e.g. 1 or 0.5)", value);
    return false;
  }
  return true;
}

bool StatsOn() { return g_on; }

void StatsObject(const FeatureObject *view) {
  const uint8_t *object = view->object;
  uint8_t gid = view->gid, oid = view->oid;
  if (gid == GID_GLOB && oid == OID_GLOB_GENERAL_ERROR) {
    DriverLossReport(object);
    return;
  }
  uint8_t channel = view->channel;
  if (gid != GID_CANL2 || channel >= CHANNEL_COUNT || !g_ch[channel].counted)
    return;
  ChannelStats &s = g_ch[channel];
  switch (oid) {
  case OID_CANL2_TX_CONFIRM:
  case OID_CANL2_TX_CONFIRM_TS:
    if (!s.confirmed)
      return;
    ++s.interval.tx;
    break;
  case OID_CANL2_RX_FRAME:
  case OID_CANL2_RX_FRAME_TS:
    ++s.interval.rx;
    break;
  case OID_CANL2_CHIP_STATUS:
  case OID_CANL2_CHIP_STATUS_TS:
    if (s.on) // after a bus-off request its own event is no change to report
      TakeStatus(s, object);
    return;
  case OID_CANL2_RECEIVER_OVERFLOW: {
    uint32_t lost;
    bool uncounted;
    ReadOverflowLoss(object, &lost, &uncounted);
    ++s.overflows;
    s.overflowFrames += lost;
    s.overflowUncounted = s.overflowUncounted || uncounted;
    return;
  }
  default:
    return;
  }
  s.interval.bits += CanFrameBits(&view->frame);
}

void StatsQueueDropped(uint8_t channel, uint32_t count) {
  if (g_on && channel < CHANNEL_COUNT && g_ch[channel].counted)
    g_ch[channel].queueLost += count;
}

void StatsRunBegin(const RunConfig *config) {
  g_channels = config->channelCount;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    g_ch[c] = ChannelStats{};
    g_modes[c] = config->channel[c].specialModes;
  }
  g_ticking = false;
}

void StatsLoopBegin() {
  if (!g_on)
    return;
  g_nextTickUs = TxNowUs() + int64_t(g_periodMs) * 1000;
  g_ticking = true;
}

void StatsBusOn(uint8_t channel) {
  if (!g_on || channel >= CHANNEL_COUNT)
    return;
  ChannelStats &s = g_ch[channel];
  if (s.on) // counted from its set-up with auto bus-on
    return;
  if (s.counted) // its last line was still to come
    TotalLine(channel, TxNowUs());
  s = ChannelStats{};
  s.counted = s.on = true;
  s.confirmed = (g_modes[channel] & MODE_TX_CONFIRMATION) != 0;
  s.onAtUs = s.intervalAtUs = s.stateAtUs = TxNowUs();
  s.state = CHIP_STATE_ACTIVE;
  s.txSent = TxCountersOf(channel)->sent;
  s.txBits = TxCountersOf(channel)->sentBits;
}

void StatsBusOff(uint8_t channel) {
  if (!g_on || channel >= CHANNEL_COUNT || !g_ch[channel].on)
    return;
  TakeSchedulerSends(channel); // a frame sent off the bus is not counted
  g_ch[channel].on = false;
  g_ch[channel].offAtUs = TxNowUs();
}

uint32_t StatsDue() {
  if (!g_on || !g_ticking)
    return ACTIVITY_NOTHING_DUE;
  int64_t now = TxNowUs();
  if (now >= g_nextTickUs) {
    for (uint8_t c = 0; c < g_channels && c < CHANNEL_COUNT; ++c) {
      if (g_ch[c].on)
        IntervalLine(c, now);
      else if (g_ch[c].counted)
        TotalLine(c, now);
    }
    ProgressLines();
    g_nextTickUs += int64_t(g_periodMs) * 1000;
    if (g_nextTickUs <= now) // the loop was held up: no burst of lines
      g_nextTickUs = now + int64_t(g_periodMs) * 1000;
  }
  return uint32_t((g_nextTickUs - now + 999) / 1000);
}

void StatsLoopEnd() {
  if (!g_on)
    return;
  int64_t now = TxNowUs();
  for (uint8_t c = 0; c < g_channels && c < CHANNEL_COUNT; ++c)
    if (g_ch[c].counted)
      TotalLine(c, now);
  g_ticking = false;
}

namespace {

void RunBegin(const RunConfig *config, ErrorText) { StatsRunBegin(config); }

// A channel set up with auto bus-on is counted from its set-up.
void ChannelSetUp(const RunConfig *config, uint8_t channel) {
  if (config->channel[channel].specialModes & MODE_AUTO_BUS_ON)
    StatsBusOn(channel);
}

bool Object(FeatureObject *view) {
  if (g_on)
    StatsObject(view);
  return true;
}

int64_t DueUs(ErrorText) { return DueMsToUs(StatsDue()); }

const OptionSpec OPTIONS[] = {{"stats", OPTION_VALUE_OPTIONAL, false, TakeStatsOption}};

} // namespace

const Feature STATS_FEATURE = {
    .name = "stats",
    .options = OPTIONS,
    .optionCount = 1,
    .measuresBus = StatsOn,
    .showsProgress = StatsOn,
    .runBegin = RunBegin,
    .channelSetUp = ChannelSetUp,
    .loopBegin = StatsLoopBegin,
    .busOn = StatsBusOn,
    .busOff = StatsBusOff,
    .object = Object,
    .dropped = StatsQueueDropped,
    .dueUs = DueUs,
    .loopEnd = StatsLoopEnd,
};
