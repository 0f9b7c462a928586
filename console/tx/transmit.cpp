#include "console/tx/transmit.h"

#include <chrono>
#include <cstring>

#include "console/feature.h"
#include "console/tx/confirm_wait.h"
#include "driver/binding.h"
#include "platform/timer.h"
#include "protocol/frame_bits.h"
#include "protocol/log_frame.h"

namespace {

// A deadline this close is slept for here, finely; for a later one the loop
// is asked to wait until LOOP_MARGIN_US before it, since its own wait may
// end a millisecond or so late.
constexpr int64_t FINE_WINDOW_US = 3000;
constexpr int64_t LOOP_MARGIN_US = 2000;
// The most frames one call writes before the loop gets its turn.
constexpr unsigned MAX_WRITES_PER_CALL = 64;
// How long after its last frame a feature's batch hold is released.
constexpr int64_t RELEASE_DELAY_US = 200000;
constexpr int64_t NEVER = INT64_MAX;
constexpr int64_t NOT_BLOCKED = INT64_MIN;

struct Stream {
  const TxSource *source; // null: the slot is free
  unsigned cookie;
  unsigned generation;    // changes whenever the slot is taken or freed
  TxFrame frame;
  int64_t retryAt;        // after a refusal with status 2
};

Stream g_streams[TX_MAX_STREAMS];
bool g_onBus[CHANNEL_COUNT];
TxCounters g_counters[CHANNEL_COUNT];
bool g_confirming[CHANNEL_COUNT];
TxBusState g_bus[CHANNEL_COUNT];
bool g_halted;

// A frame the driver took that waits for its confirmation.
struct Unconfirmed {
  const TxSource *source; // null: TxWriteNow's
  unsigned cookie;
  CanFrame frame;
  int64_t writtenUs;
};

// A channel's frames that wait for their confirmations: a ring, oldest first.
struct Waiting {
  Unconfirmed frames[TX_UNCONFIRMED_MAX];
  unsigned first, count;
  unsigned told;       // of which a source wants to hear of
  int64_t confirmedUs; // when the last confirmation came; NEVER_CONFIRMED before
};
constexpr int64_t NEVER_CONFIRMED = INT64_MIN;
Waiting g_waiting[CHANNEL_COUNT];

// A channel's confirmation times: its time stamps unwrapped past 32 bits, in
// microseconds on the driver's clock.
struct StampClock {
  uint32_t resolutionUs;
  bool any;
  uint32_t last;
  int64_t units;
};
StampClock g_stamps[CHANNEL_COUNT];

int64_t StampUs(StampClock &clock, uint32_t stamp) {
  clock.units = clock.any ? clock.units + static_cast<uint32_t>(stamp - clock.last) : stamp;
  clock.any = true;
  clock.last = stamp;
  return clock.units * clock.resolutionUs;
}

Unconfirmed &At(Waiting &w, unsigned i) { return w.frames[(w.first + i) % TX_UNCONFIRMED_MAX]; }

bool Tells(const Unconfirmed &u) { return u.source != nullptr && u.source->confirmed != nullptr; }

// Takes the oldest frame off the channel's ring and tells its source.
void Settle(Waiting &w, bool onBus, int64_t atUs) {
  Unconfirmed u = At(w, 0);
  w.first = (w.first + 1) % TX_UNCONFIRMED_MAX;
  --w.count;
  if (Tells(u)) {
    --w.told;
    u.source->confirmed(u.cookie, onBus, atUs);
  }
}

void Keep(uint8_t channel, const TxSource *source, unsigned cookie, const CanFrame &frame,
          int64_t now) {
  Waiting &w = g_waiting[channel];
  if (w.count == TX_UNCONFIRMED_MAX)
    Settle(w, false, 0);
  Unconfirmed &u = At(w, w.count++);
  u = Unconfirmed{source, cookie, frame, now};
  if (Tells(u))
    ++w.told;
}

bool SameFrame(const CanFrame &a, const CanFrame &b) {
  if (a.id != b.id || a.extended != b.extended || a.remote != b.remote || a.dlc != b.dlc)
    return false;
  unsigned bytes = FrameDataBytes(&a);
  return bytes == 0 || memcmp(a.data, b.data, bytes) == 0;
}

// A confirmation of the channel: for the oldest frame waiting that is the
// one confirmed, or the oldest of all; those before it never come.
void Confirm(uint8_t channel, const CanFrame &frame, int64_t atUs) {
  Waiting &w = g_waiting[channel];
  if (w.count == 0)
    return;
  unsigned match = 0;
  for (unsigned i = 0; i < w.count; ++i)
    if (SameFrame(At(w, i).frame, frame)) {
      match = i;
      break;
    }
  for (unsigned i = 0; i < match; ++i)
    Settle(w, false, 0);
  Settle(w, true, atUs);
  w.confirmedUs = TxNowUs();
}

void GiveUp(uint8_t channel) {
  Waiting &w = g_waiting[channel];
  while (w.count > 0)
    Settle(w, false, 0);
}

// The moment from which the channel's oldest frame a source waits for may
// count as never confirmed: CONFIRM_WAIT_US after it, once that long has
// passed without a confirmation. NEVER when none waits.
int64_t GivenUpAt(uint8_t channel) {
  const Waiting &w = g_waiting[channel];
  if (w.told == 0)
    return NEVER;
  int64_t since = w.confirmedUs;
  for (unsigned i = 0; i < w.count; ++i) {
    const Unconfirmed &u = w.frames[(w.first + i) % TX_UNCONFIRMED_MAX];
    if (Tells(u)) {
      if (u.writtenUs > since)
        since = u.writtenUs;
      break;
    }
  }
  return since + CONFIRM_WAIT_US;
}
bool g_fineTiming;
unsigned g_pendingReleases;
RunHold g_hold; // the batch run, for the streams that hold it
bool g_failed;  // a frame was refused
int64_t g_releaseAt;

int64_t DueAt(const Stream &s) {
  return s.retryAt > s.frame.deadlineUs ? s.retryAt : s.frame.deadlineUs;
}

// The running stream whose frame is due first; -1 when none runs.
int Earliest() {
  int best = -1;
  for (unsigned i = 0; i < TX_MAX_STREAMS; ++i) {
    const Stream &s = g_streams[i];
    if (s.source != nullptr && (best < 0 || DueAt(s) < DueAt(g_streams[best])))
      best = static_cast<int>(i);
  }
  return best;
}

void Free(Stream &s) {
  s.source = nullptr;
  ++s.generation;
}

// Asks the stream's source for its next frame, or frees the slot.
void Advance(Stream &s, unsigned generation) {
  if (s.source == nullptr || s.generation != generation)
    return; // the source stopped or replaced its stream meanwhile
  s.retryAt = NOT_BLOCKED;
  if (!s.source->next(s.cookie, &s.frame) && s.generation == generation)
    Free(s);
}

TxWrite g_write = WriteDriverObjectStatus;

uint16_t Write(const TxFrame &f, ErrorText text) {
  uint8_t request[LEN_TRANSMIT];
  BuildFrameRequest(request, f.channel, &f.frame);
  return g_write(request, text);
}

TxCounters &CountersOf(uint8_t channel) {
  return g_counters[channel < CHANNEL_COUNT ? channel : 0];
}

TxWrittenHook g_written;

void CountSent(uint8_t channel, const CanFrame &frame) {
  TxCounters &counters = CountersOf(channel);
  ++counters.sent;
  counters.sentBits += CanFrameBits(&frame);
  if (g_written != nullptr)
    g_written(channel, &frame);
}

void Send(Stream &s, int64_t now) {
  unsigned generation = s.generation;
  TxFrame frame = s.frame;
  TxCounters &counters = CountersOf(frame.channel);
  bool keeps = frame.channel < CHANNEL_COUNT && g_confirming[frame.channel];
  if (keeps && g_waiting[frame.channel].count == TX_UNCONFIRMED_MAX) {
    s.retryAt = now + TX_RETRY_US; // as many wait for their confirmations as can
    return;
  }
  ErrorText text;
  uint16_t status = Write(frame, text);
  if (status == QZERR_WR_BUFFER_FULL) {
    ++counters.retries;
    s.retryAt = now + TX_RETRY_US;
    s.source->done(s.cookie, &frame, TX_FULL, now, text);
    return;
  }
  if (status == QZ_OK) {
    CountSent(frame.channel, frame.frame);
    if (keeps)
      Keep(frame.channel, s.source, s.cookie, frame.frame, now);
    s.source->done(s.cookie, &frame, TX_SENT, now, text);
  } else {
    ++counters.refused;
    g_failed = true;
    s.source->done(s.cookie, &frame, TX_REFUSED, now, text);
  }
  Advance(s, generation);
}

// A release comes after its delay, and after the end lines that wait for
// confirmations.
bool ReleaseComing() { return g_pendingReleases > 0 && !ConfirmWaitPending(); }

void ReleaseDue(int64_t now) {
  if (!ReleaseComing() || now < g_releaseAt)
    return;
  for (; g_pendingReleases > 0; --g_pendingReleases)
    RunHoldGive(&g_hold);
}

uint32_t Milliseconds(int64_t us) {
  return us >= int64_t(ACTIVITY_NOTHING_DUE) * 1000 ? ACTIVITY_NOTHING_DUE - 1
                                                    : static_cast<uint32_t>(us / 1000);
}

} // namespace

int64_t TxNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void TxSetWrite(TxWrite write) { g_write = write != nullptr ? write : WriteDriverObjectStatus; }

void TxSetWrittenHook(TxWrittenHook hook) { g_written = hook; }

uint16_t TxWriteNow(const uint8_t *request, ErrorText text) {
  uint16_t status = g_write(request, text);
  if (status == QZ_OK) {
    CanFrame frame;
    DecodeFrame(request, &frame);
    uint8_t channel = request[FRAME_CHANNEL];
    CountSent(channel, frame);
    if (channel < CHANNEL_COUNT && g_confirming[channel])
      Keep(channel, nullptr, 0, frame, TxNowUs());
  }
  return status;
}

int TxStreamStart(const TxSource *source, unsigned cookie) {
  for (unsigned i = 0; i < TX_MAX_STREAMS; ++i) {
    Stream &s = g_streams[i];
    if (s.source != nullptr)
      continue;
    if (!g_fineTiming) {
      FineTimingBegin();
      g_fineTiming = true;
    }
    s.source = source;
    s.cookie = cookie;
    s.retryAt = NOT_BLOCKED;
    unsigned generation = ++s.generation;
    if (!source->next(cookie, &s.frame)) {
      if (s.generation == generation)
        Free(s);
      return TX_NO_STREAM;
    }
    return static_cast<int>(i);
  }
  return TX_NO_STREAM;
}

void TxStreamStop(int stream) {
  if (stream >= 0 && static_cast<unsigned>(stream) < TX_MAX_STREAMS &&
      g_streams[stream].source != nullptr)
    Free(g_streams[stream]);
}

bool TxStreamRunning(int stream) {
  return stream >= 0 && static_cast<unsigned>(stream) < TX_MAX_STREAMS &&
         g_streams[stream].source != nullptr;
}

void TxSetOnBus(uint8_t channel, bool on) {
  if (channel < CHANNEL_COUNT)
    g_onBus[channel] = on;
}

bool TxOnBus(uint8_t channel) { return channel < CHANNEL_COUNT && g_onBus[channel]; }

const TxCounters *TxCountersOf(uint8_t channel) { return &CountersOf(channel); }

void TxSetConfirming(uint8_t channel, bool on) {
  if (channel < CHANNEL_COUNT)
    g_confirming[channel] = on;
}

bool TxConfirming(uint8_t channel) { return channel < CHANNEL_COUNT && g_confirming[channel]; }

const TxBusState *TxBusStateOf(uint8_t channel) {
  return &g_bus[channel < CHANNEL_COUNT ? channel : 0];
}

bool TxNoAck(uint8_t chipError) {
  // Bits 7-6 the kind (3: other), bit 5 clear while sending, bits 4-0 the
  // place (0x19: the ACK slot).
  return (chipError & 0xE0) == 0xC0 && (chipError & 0x1F) == 0x19;
}

void TxObject(const uint8_t *object) {
  uint8_t channel = object[CH_CHANNEL];
  if (object[OBJ_GID] != GID_CANL2 || channel >= CHANNEL_COUNT)
    return;
  switch (object[OBJ_OID]) {
  case OID_CANL2_TX_CONFIRM:
  case OID_CANL2_TX_CONFIRM_TS: {
    CanFrame frame;
    DecodeFrame(object, &frame);
    uint32_t stamp;
    bool stamped = ObjectTimeStamp(object, &stamp);
    Confirm(channel, frame, stamped ? StampUs(g_stamps[channel], stamp) : TxNowUs());
    break;
  }
  case OID_CANL2_SETUP_ANSWER:
    if (uint16_t resolution = GetU16(object + SA_TIME_STAMP_RES))
      g_stamps[channel].resolutionUs = resolution;
    break;
  case OID_CANL2_CHIP_STATUS:
  case OID_CANL2_CHIP_STATUS_TS:
    g_bus[channel] = TxBusState{true, object[CS_STATUS], object[CS_CHIP_ERROR],
                                ReadChipState(object)};
    break;
  default:
    break;
  }
}

void TxBusOn(uint8_t channel) {
  if (channel >= CHANNEL_COUNT)
    return;
  GiveUp(channel);
  g_bus[channel] = TxBusState{};
}

void TxHalt() { g_halted = true; }

bool TxSettled() {
  int64_t now = TxNowUs();
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c)
    if (int64_t at = GivenUpAt(c); at != NEVER && at > now)
      return false;
  return true;
}

void TxBatchHold() { RunHoldTake(&g_hold); }

void TxBatchReleaseSoon() {
  ++g_pendingReleases;
  g_releaseAt = TxNowUs() + RELEASE_DELAY_US;
}

void TxRunBegin() {
  for (Stream &s : g_streams)
    if (s.source != nullptr)
      Free(s);
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c) {
    g_onBus[c] = false;
    g_counters[c] = TxCounters{};
    g_confirming[c] = false;
    g_bus[c] = TxBusState{};
    g_stamps[c] = StampClock{DEFAULT_TIME_STAMP_RES_US, false, 0, 0};
    g_waiting[c].first = g_waiting[c].count = g_waiting[c].told = 0; // the last run's are gone
    g_waiting[c].confirmedUs = NEVER_CONFIRMED;
  }
  g_halted = false;
  g_pendingReleases = 0;
  RunHoldReset(&g_hold);
  g_failed = false;
}

RunHoldState TxHolds() { return RunHoldOf(&g_hold); }

bool TxFailed() { return g_failed; }

uint32_t TxDue() {
  int64_t now = TxNowUs();
  ReleaseDue(now);
  if (g_halted) {
    int64_t until = NEVER;
    for (uint8_t c = 0; c < CHANNEL_COUNT; ++c)
      if (int64_t at = GivenUpAt(c); at < until)
        until = at;
    return until == NEVER ? ACTIVITY_NOTHING_DUE
           : until <= now ? 0
                          : Milliseconds(until - now + 999);
  }
  unsigned written = 0;
  bool slept = false;
  int next;
  while ((next = Earliest()) >= 0 && written < MAX_WRITES_PER_CALL) {
    int64_t at = DueAt(g_streams[next]);
    if (at > now) {
      // One fine sleep per call at most: the loop looks at keys and objects
      // between two frames.
      if (slept || at - now > FINE_WINDOW_US)
        break;
      SleepUs(static_cast<uint32_t>(at - now));
      slept = true;
    } else {
      Send(g_streams[next], now);
      ++written;
    }
    now = TxNowUs();
  }

  uint32_t wait = ACTIVITY_NOTHING_DUE;
  if (ReleaseComing())
    wait = g_releaseAt <= now ? 0 : Milliseconds(g_releaseAt - now + 999);
  if ((next = Earliest()) >= 0) {
    int64_t left = DueAt(g_streams[next]) - now;
    uint32_t frameWait = left <= FINE_WINDOW_US ? 0 : Milliseconds(left - LOOP_MARGIN_US);
    if (frameWait < wait)
      wait = frameWait;
  }
  return wait;
}

void TxLoopEnd() {
  for (Stream &s : g_streams)
    if (s.source != nullptr)
      Free(s);
  if (g_fineTiming)
    FineTimingEnd();
  g_fineTiming = false;
}
