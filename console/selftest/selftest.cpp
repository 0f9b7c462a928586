#include "console/selftest/selftest.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/feature.h"
#include "console/options.h"
#include "console/print.h"
#include "console/selftest/selftest_state.h"
#include "console/tx/stream_end.h"
#include "console/tx/transmit.h"
#include "receive/queue.h"

SelftestState g_test;

namespace {

constexpr uint64_t DEFAULT_LOAD_MS = 5000;
constexpr uint64_t MAX_LOAD_MS = 3600 * 1000;
// After the last frame has arrived, this long without an extra one.
constexpr int64_t QUIET_US = 100000;
constexpr int64_t SILENCE_US = int64_t(SELFTEST_SILENCE_MS) * 1000;
// The most frames of a direction on their way at once: far more than a
// transmit FIFO holds and the driver delivers in a burst, so that it never
// holds back a real bus; it keeps a bus without bit timing (vxcan), where a
// sender outruns any receiver, from overflowing the receiver's queues.
constexpr uint64_t WINDOW = 256;

bool g_on;
uint64_t g_loadMs = DEFAULT_LOAD_MS;
RunHold g_hold;
bool g_failed; // the test failed, or did not run

void StopStreams() {
  for (TestDirection &d : g_test.dir)
    TxStreamEnd(&d.stream);
}

uint32_t QueueLost() {
  uint32_t lost = 0;
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c)
    lost += QueueDropped(c) - g_test.queueAtStart[c];
  return lost;
}

void End() {
  g_test.queueLost = QueueLost();
  StopStreams();
  g_test.phase = TEST_DONE;
  RunHoldGive(&g_hold);
}

} // namespace

void TestFail(const char *format, ...) {
  if (g_test.phase == TEST_DONE)
    return;
  va_list args;
  va_start(args, format);
  vsnprintf(g_test.reason, sizeof g_test.reason, format, args);
  va_end(args);
  g_test.failed = true;
  g_failed = true;
  End();
}

bool TestRunning() { return g_test.phase > TEST_NOT_BEGUN && g_test.phase < TEST_DONE; }

bool TestConfirming(uint8_t channel) {
  return (g_test.modes[channel] & MODE_TX_CONFIRMATION) != 0;
}

namespace {

// Everything the direction sent has arrived (and been confirmed).
bool Settled(const TestDirection &d, uint8_t channel) {
  return d.received == d.sent && (!TestConfirming(channel) || d.confirmed == d.sent);
}

// ---- the frames, through the transmit scheduler ----

// A stream pauses (ends) when its window is full; Resume starts it again.
bool Next(unsigned channel, TxFrame *frame) {
  TestDirection &d = g_test.dir[channel];
  d.paused = d.handed - d.received >= WINDOW;
  if (d.paused || d.handed >= d.limit ||
      (g_test.phase == TEST_LOAD && TxNowUs() >= g_test.loadEndUs)) {
    d.stream = TX_NO_STREAM;
    return false;
  }
  frame->channel = static_cast<uint8_t>(channel);
  // A microsecond a frame: in the past on any real bus, but where both
  // directions could write all the time (a bus without bit timing), the one
  // behind goes first.
  frame->deadlineUs = d.startUs + int64_t(d.handed - d.phaseFirst);
  SelftestFrame(static_cast<uint8_t>(channel), d.handed++, &frame->frame);
  return true;
}

void Done(unsigned channel, const TxFrame *frame, TxOutcome outcome, int64_t atUs,
          const ErrorText text) {
  TestDirection &d = g_test.dir[channel];
  if (outcome == TX_SENT) {
    if (d.received == d.sent)
      d.heardUs = atUs; // the silence counts from the first frame waited for
    if (d.confirmed == d.sent)
      d.confirmedUs = atUs;
    ++d.sent;
  } else if (outcome == TX_REFUSED) {
    TestDifference(static_cast<uint8_t>(channel), d.sent, "refused", &frame->frame, &frame->frame);
    TestFail("channel %u refused a frame: %s", channel, text);
  }
}

const TxSource SOURCE = {Next, Done};

void Start(uint8_t channel, uint64_t limit, int64_t now) {
  TestDirection &d = g_test.dir[channel];
  d.limit = limit;
  d.startUs = now;
  d.phaseFirst = d.handed;
  d.stream = TxStreamStart(&SOURCE, channel);
}

void StartPattern(uint8_t channel, int64_t now) {
  g_test.phase = channel == 0 ? TEST_PATTERN_0 : TEST_PATTERN_1;
  PrintFormat("Selftest: pattern from channel %u to channel %u, %u frames\n", channel, 1 - channel,
              SELFTEST_PATTERN_FRAMES);
  Start(channel, SELFTEST_PATTERN_FRAMES, now);
}

void StartLoad(int64_t now) {
  g_test.phase = TEST_LOAD;
  g_test.loadBeganUs = now;
  g_test.loadEndUs = now + int64_t(g_loadMs) * 1000;
  PrintFormat("Selftest: full load both ways for %llu.%03llu s\n",
              (unsigned long long)(g_loadMs / 1000), (unsigned long long)(g_loadMs % 1000));
  Start(0, UINT64_MAX, now);
  Start(1, UINT64_MAX, now);
}

// ---- the test's course ----

void LossCheck() {
  if (uint32_t lost = QueueLost())
    TestFail("the program's queue dropped %u object%s", lost, lost == 1 ? "" : "s");
}

void SilenceCheck(int64_t now) {
  for (uint8_t c = 0; c < CHANNEL_COUNT && TestRunning(); ++c) {
    TestDirection &d = g_test.dir[c];
    if (d.received < d.sent && now - d.heardUs > SILENCE_US) {
      CanFrame want;
      SelftestFrame(c, d.received, &want);
      TestDifference(c, d.received, "received", &want, nullptr);
      if (d.received == 0)
        TestFail("channel %u heard nothing of channel %u in %.1f s: are both on one bus, at "
                 "one bit rate?",
                 1 - c, c, SILENCE_US / 1e6);
      else
        TestFail("channel %u heard nothing more of channel %u for %.1f s", 1 - c, c,
                 SILENCE_US / 1e6);
    } else if (TestConfirming(c) && d.confirmed < d.sent && now - d.confirmedUs > SILENCE_US) {
      CanFrame want;
      SelftestFrame(c, d.confirmed, &want);
      TestDifference(c, d.confirmed, "confirmed", &want, nullptr);
      TestFail("channel %u confirmed %llu of %llu frames sent", c,
               (unsigned long long)d.confirmed, (unsigned long long)d.sent);
    }
  }
}

bool PatternDone(uint8_t channel) {
  const TestDirection &d = g_test.dir[channel];
  return d.sent == SELFTEST_PATTERN_FRAMES && Settled(d, channel);
}

void Resume() {
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    TestDirection &d = g_test.dir[c];
    if (d.paused && d.handed - d.received < WINDOW) {
      d.paused = false;
      d.stream = TxStreamStart(&SOURCE, c);
    }
  }
}

void Advance(int64_t now) {
  if (TestRunning())
    Resume();
  switch (g_test.phase) {
  case TEST_WAITING_FOR_BUS:
    if (TxOnBus(0) && TxOnBus(1))
      StartPattern(0, now);
    else if (now - g_test.beganUs > SILENCE_US)
      TestFail("channel %u did not go on the bus", TxOnBus(0) ? 1 : 0);
    break;
  case TEST_PATTERN_0:
    if (PatternDone(0))
      StartPattern(1, now);
    break;
  case TEST_PATTERN_1:
    if (!PatternDone(1))
      break;
    if (g_loadMs > 0)
      StartLoad(now);
    else
      g_test.phase = TEST_SETTLING;
    break;
  case TEST_LOAD:
    if (now >= g_test.loadEndUs && !TxStreamRunning(g_test.dir[0].stream) &&
        !TxStreamRunning(g_test.dir[1].stream) && !g_test.dir[0].paused && !g_test.dir[1].paused)
      g_test.phase = TEST_SETTLING;
    break;
  case TEST_SETTLING:
    if (Settled(g_test.dir[0], 0) && Settled(g_test.dir[1], 1)) {
      g_test.phase = TEST_QUIET;
      g_test.quietEndUs = now + QUIET_US;
    }
    break;
  case TEST_QUIET:
    if (now >= g_test.quietEndUs)
      End();
    break;
  default:
    break;
  }
}

} // namespace

bool TakeSelftestOption(const char *value, char *reason) {
  g_on = true;
  g_loadMs = DEFAULT_LOAD_MS;
  if (value == nullptr)
    return true;
  if (!ReadSeconds(value, 0, MAX_LOAD_MS, &g_loadMs)) {
    snprintf(reason, OPTION_REASON_SIZE,
             "'%.40s' is no number of seconds from 0 to 3600 (e.g. 5 or 0.5)", value);
    return false;
  }
  return true;
}

bool SelftestOn() { return g_on; }

void SelftestRunBegin(const RunConfig *config) {
  memset(&g_test, 0, sizeof g_test); // too large for a temporary on the stack
  RunHoldReset(&g_hold);
  g_failed = false;
  g_test.channels = config->channelCount;
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c) {
    g_test.modes[c] = config->channel[c].specialModes;
    g_test.resolutionUs[c] = DEFAULT_TIME_STAMP_RES_US;
    g_test.dir[c].stream = TX_NO_STREAM;
  }
}

void SelftestLoopBegin() {
  if (!g_on)
    return;
  RunHoldTake(&g_hold);
  g_test.phase = TEST_WAITING_FOR_BUS;
  g_test.beganUs = TxNowUs();
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c)
    g_test.queueAtStart[c] = QueueDropped(c);
  if (g_test.channels < 2)
    TestFail("the test needs two channels on one bus; the command line sets up one");
}

void SelftestBusOff(uint8_t channel) {
  if (g_on && TestRunning())
    TestFail("channel %u was taken off the bus", channel);
}

uint32_t SelftestDue() {
  if (!g_on || !TestRunning())
    return ACTIVITY_NOTHING_DUE;
  int64_t now = TxNowUs();
  LossCheck();
  SilenceCheck(now);
  Advance(now);
  if (!TestRunning())
    return 0;
  // Waits for frames are woken by the frames; the time-outs need a look now
  // and then.
  if (g_test.phase == TEST_QUIET)
    return static_cast<uint32_t>((g_test.quietEndUs - now + 999) / 1000);
  int64_t loadLeftUs = g_test.loadEndUs - now;
  if (g_test.phase == TEST_LOAD && loadLeftUs < 10000)
    return loadLeftUs <= 0 ? 0 : static_cast<uint32_t>((loadLeftUs + 999) / 1000);
  return 10;
}

void SelftestLoopEnd() {
  if (g_on && TestRunning())
    TestFail("the run ended before the test was done");
}

void SelftestRunEnd() {
  if (!g_on)
    return;
  if (g_test.phase == TEST_NOT_BEGUN) {
    g_failed = true;
    PrintText("Selftest: FAIL: the start-up failed, the test did not run\n");
    return;
  }
  SelftestReport();
}

namespace {

void RunBegin(const RunConfig *config, ErrorText) { SelftestRunBegin(config); }

// The test's frames and confirmations are checked, not shown.
bool Object(FeatureObject *view) {
  if (g_on && !SelftestObject(view->object))
    view->shown = false;
  return true;
}

int64_t DueUs(ErrorText) { return DueMsToUs(SelftestDue()); }

RunHoldState Holds() { return RunHoldOf(&g_hold); }

bool Failed() { return g_failed; }

const OptionSpec OPTIONS[] = {
    {"selftest", OPTION_VALUE_OPTIONAL, false, TakeSelftestOption},
};

} // namespace

// A self-test is a batch run.
const Feature SELFTEST_FEATURE = {
    .name = "selftest",
    .options = OPTIONS,
    .optionCount = 1,
    .makesBatchRun = SelftestOn,
    .measuresBus = SelftestOn,
    .runBegin = RunBegin,
    .loopBegin = SelftestLoopBegin,
    .busOff = SelftestBusOff,
    .object = Object,
    .dueUs = DueUs,
    .holds = Holds,
    .failed = Failed,
    .loopEnd = SelftestLoopEnd,
    .summary = SelftestRunEnd,
};
