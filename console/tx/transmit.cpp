#include "console/tx/transmit.h"

#include <chrono>

#include "console/feature.h"
#include "console/tx/confirm_wait.h"
#include "driver/binding.h"
#include "platform/timer.h"
#include "protocol/frame_bits.h"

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
    CountSent(request[FRAME_CHANNEL], frame);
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

void TxBatchHold() { RunHoldTake(&g_hold); }

void TxBatchReleaseSoon() {
  ++g_pendingReleases;
  g_releaseAt = TxNowUs() + RELEASE_DELAY_US;
}

void TxRunBegin() {
  for (Stream &s : g_streams)
    if (s.source != nullptr)
      Free(s);
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    g_onBus[c] = false;
    g_counters[c] = TxCounters{};
  }
  g_pendingReleases = 0;
  RunHoldReset(&g_hold);
  g_failed = false;
}

RunHoldState TxHolds() { return RunHoldOf(&g_hold); }

bool TxFailed() { return g_failed; }

uint32_t TxDue() {
  int64_t now = TxNowUs();
  ReleaseDue(now);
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
