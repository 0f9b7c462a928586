#include "console/play/play.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/feature.h"
#include "console/play/play_line.h"
#include "console/play/play_log.h"
#include "console/print.h"
#include "console/tx/confirm_wait.h"
#include "console/tx/stream_end.h"
#include "console/tx/transmit.h"
#include "platform/compiler.h"

namespace {

// ---- the play in a run ----
enum PlayEnd { END_DONE, END_BUS_OFF, END_RUN, END_CHANGED };
struct PlayState {
  int stream = TX_NO_STREAM;
  bool holding;
  PlayTiming timing;
  uint64_t passes;
  uint64_t passFrames; // frames of the current pass so far
  uint64_t sent[CHANNEL_COUNT];
  uint64_t refused;
  uint64_t skipped;
  bool refusalShown;
  int64_t lastLate, maxLate;
  // Where the play is: the deadline of the current pass's first frame; the
  // frame handed to the scheduler last (its pass, its line, its deadline
  // after its pass's first) and the same of the frame it was done with last.
  int64_t passStartUs;
  uint64_t nextPass, nextLine;
  int64_t nextOffsetUs;
  uint64_t donePass, doneLine;
  int64_t doneOffsetUs;
  char changed[ERROR_TEXT_CHARS + 1]; // why the second reading went wrong
};
PlayState g_play;
bool g_failed; // the play was cut short by its file


// Appends to a line of size bytes that holds *n characters.
void Append(char *line, size_t size, size_t *n, const char *format, ...) ZR_PRINTF_FORMAT(4, 5);
void Append(char *line, size_t size, size_t *n, const char *format, ...) {
  if (*n >= size)
    return;
  va_list args;
  va_start(args, format);
  int k = vsnprintf(line + *n, size - *n, format, args);
  va_end(args);
  if (k > 0)
    *n = *n + static_cast<size_t>(k) < size ? *n + static_cast<size_t>(k) : size - 1;
}

const char *Plural(uint64_t count) { return count == 1 ? "" : "s"; }

void PrintEnd(PlayEnd how) {
  char line[320];
  size_t n = 0;
  switch (how) {
  case END_DONE:
    Append(line, sizeof line, &n, "Play done: ");
    break;
  case END_BUS_OFF:
    Append(line, sizeof line, &n, "Play stopped (bus off): ");
    break;
  case END_RUN:
    Append(line, sizeof line, &n, "Play stopped (end of the run): ");
    break;
  case END_CHANGED:
    Append(line, sizeof line, &n, "Play stopped (%s): ", g_play.changed);
    break;
  }
  bool firstChannel = true;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    if (!PlayLogInfo()->uses[c])
      continue;
    if (firstChannel)
      Append(line, sizeof line, &n, "%" PRIu64 " frame%s on channel %u", g_play.sent[c],
             Plural(g_play.sent[c]), c);
    else
      Append(line, sizeof line, &n, ", %" PRIu64 " on channel %u", g_play.sent[c], c);
    firstChannel = false;
  }
  Append(line, sizeof line, &n, ", %" PRIu64 " refused, %" PRIu64 " skipped", g_play.refused,
         g_play.skipped);
  // Without time stamps and gap every frame is due at once: no lateness.
  const PlayLog *log = PlayLogInfo();
  bool paced = !log->noTime || log->gapUs > 0;
  if (paced && g_play.sent[0] + g_play.sent[1] > 0)
    Append(line, sizeof line, &n, "; late by %.3f ms at the last frame, %.3f ms at most",
           g_play.lastLate / 1000.0, g_play.maxLate / 1000.0);
  // A play that reached its end says so after its frames' confirmations.
  if (how == END_DONE)
    PrintAfterConfirmations(line);
  else
    PrintFormat("%s\n", line);
}

void Ended(PlayEnd how) {
  PrintEnd(how);
  if (g_play.holding) {
    g_play.holding = false;
    TxBatchReleaseSoon();
  }
}

// The log changed since it was checked: the play stops with the reason,
// which is in g_play.changed.
bool Changed() {
  g_play.stream = TX_NO_STREAM;
  g_failed = true; // a play cut short by its file is no play that worked
  Ended(END_CHANGED);
  return false;
}

bool Next(unsigned, TxFrame *frame) {
  const PlayLog *log = PlayLogInfo();
  for (;;) {
    LogLine line;
    unsigned channel;
    switch (PlayLogNext(&line, &channel, g_play.changed)) {
    case PLAY_READ_CHANGED:
      return Changed();
    case PLAY_READ_SKIPPED:
      ++g_play.skipped;
      continue;
    case PLAY_READ_END:
      ++g_play.passes;
      if (g_play.passFrames == 0) {
        snprintf(g_play.changed, sizeof g_play.changed, "a pass without frames: the file changed");
        return Changed();
      }
      g_play.passFrames = 0;
      if (log->loops != 0 && g_play.passes >= log->loops) {
        g_play.stream = TX_NO_STREAM;
        Ended(END_DONE);
        return false;
      }
      PlayLogRewind();
      g_play.timing.newPass = true;
      continue;
    case PLAY_READ_FRAME:
      break;
    }
    frame->channel = static_cast<uint8_t>(channel);
    CanFrameFromTextFrame(&line.frame, &frame->frame);
    frame->deadlineUs =
        PlayDeadline(&g_play.timing, line.timeUs, log->noTime, static_cast<int64_t>(log->gapUs));
    if (g_play.passFrames == 0)
      g_play.passStartUs = frame->deadlineUs;
    ++g_play.passFrames;
    g_play.nextPass = g_play.passes + 1;
    g_play.nextLine = PlayLogLineNumber();
    g_play.nextOffsetUs = frame->deadlineUs - g_play.passStartUs;
    return true;
  }
}

void Done(unsigned, const TxFrame *frame, TxOutcome outcome, int64_t atUs, const ErrorText text) {
  if (outcome != TX_FULL) {
    g_play.donePass = g_play.nextPass;
    g_play.doneLine = g_play.nextLine;
    g_play.doneOffsetUs = g_play.nextOffsetUs;
  }
  if (outcome == TX_SENT) {
    ++g_play.sent[frame->channel];
    int64_t late = atUs - frame->deadlineUs;
    if (late < 0)
      late = 0;
    g_play.lastLate = late;
    if (late > g_play.maxLate)
      g_play.maxLate = late;
  } else if (outcome == TX_REFUSED) {
    ++g_play.refused;
    if (!g_play.refusalShown)
      PrintFormat("Play: line %" PRIu64 " refused on channel %u: %s\n", PlayLogLineNumber(),
                  frame->channel, text);
    g_play.refusalShown = true;
  }
}

const TxSource SOURCE = {Next, Done};

bool ChannelsOnBus() {
  for (uint8_t c = 0; c < CHANNEL_COUNT; ++c)
    if (PlayLogInfo()->uses[c] && !TxOnBus(c))
      return false;
  return true;
}

void PrintStart() {
  const PlayLog *log = PlayLogInfo();
  char line[640];
  size_t n = 0;
  Append(line, sizeof line, &n, "Play: %s: %" PRIu64 " frame%s in %.3f s", PlayShownPath(),
         log->frames, Plural(log->frames), log->lengthUs / 1e6);
  char shown[4 * LOG_NAME_CHARS + 1];
  for (unsigned i = 0; i < log->mapCount; ++i)
    Append(line, sizeof line, &n, ", %s on channel %u",
           VisibleText(log->map[i].name, shown, sizeof shown), log->map[i].channel);
  for (unsigned i = 0; log->mapCount == 0 && i < log->nameCount; ++i)
    Append(line, sizeof line, &n, ", %s on channel %u",
           VisibleText(log->names[i], shown, sizeof shown), i);
  if (log->loops == 0)
    Append(line, sizeof line, &n, ", over and over");
  else if (log->loops > 1)
    Append(line, sizeof line, &n, ", %" PRIu64 " times", log->loops);
  PrintFormat("%s\n", line);
}

void Start() {
  if (!PlayLogInfo()->wanted || !PlayLogIsOpen() || TxStreamRunning(g_play.stream) ||
      !ChannelsOnBus())
    return;
  bool holding = g_play.holding;
  g_play = PlayState{};
  g_play.holding = holding;
  g_play.donePass = 1;
  PlayLogRewind();
  PlayTimingStart(&g_play.timing, TxNowUs());
  PrintStart();
  g_play.stream = TxStreamStart(&SOURCE, 0);
}

void Stop(PlayEnd how) {
  if (TxStreamEnd(&g_play.stream))
    Ended(how);
}

// Where the play is in its pass, on the log's time: the next frame's wait
// counts, the time it is late does not.
int64_t PassPositionUs() {
  if (g_play.nextPass != g_play.donePass)
    return g_play.doneOffsetUs; // the next pass follows at once
  int64_t at = TxNowUs() - g_play.passStartUs;
  if (at > g_play.nextOffsetUs)
    at = g_play.nextOffsetUs;
  return at < g_play.doneOffsetUs ? g_play.doneOffsetUs : at;
}

// "play: pass 2 of 3, line 1200 of 4000 (30%), 17.0 s left": the pass when
// the log plays more than once, the file's line of the frame done last, and
// the time the rest takes at the log's pace (none without one, or over and
// over).
unsigned Progress(char lines[][FEATURE_LINE_SIZE], unsigned most) {
  if (most == 0 || !TxStreamRunning(g_play.stream))
    return 0;
  const PlayLog *log = PlayLogInfo();
  char *line = lines[0];
  size_t n = 0;
  Append(line, FEATURE_LINE_SIZE, &n, "play: ");
  if (log->loops == 0)
    Append(line, FEATURE_LINE_SIZE, &n, "pass %" PRIu64 ", ", g_play.donePass);
  else if (log->loops > 1)
    Append(line, FEATURE_LINE_SIZE, &n, "pass %" PRIu64 " of %" PRIu64 ", ", g_play.donePass,
           log->loops);
  uint64_t total = log->lines > 0 ? log->lines : 1;
  Append(line, FEATURE_LINE_SIZE, &n, "line %" PRIu64 " of %" PRIu64 " (%" PRIu64 "%%)",
         g_play.doneLine, log->lines, g_play.doneLine * 100 / total);
  bool paced = !log->noTime || log->gapUs > 0;
  if (paced && log->loops != 0) {
    int64_t passUs = log->lengthUs + static_cast<int64_t>(log->gapUs);
    int64_t leftUs = log->lengthUs - PassPositionUs();
    if (g_play.donePass < log->loops)
      leftUs += static_cast<int64_t>(log->loops - g_play.donePass) * passUs;
    Append(line, FEATURE_LINE_SIZE, &n, ", %.1f s left", leftUs > 0 ? leftUs / 1e6 : 0.0);
  }
  return 1;
}

} // namespace

void PlayRunBegin(const RunConfig *config, ErrorText text) {
  g_failed = false;
  const PlayLog *log = PlayLogInfo();
  if (!log->wanted || !ErrorTextEmpty(text))
    return;
  for (unsigned c = config->channelCount; c < CHANNEL_COUNT; ++c)
    if (log->uses[c] && ErrorTextEmpty(text)) {
      FormatErrorText(text, "--play: channel %u is not set up (choose with --play-map)", c);
      return;
    }
  g_play = PlayState{};
  const char *problem = PlayLogOpen();
  if (problem != nullptr && ErrorTextEmpty(text))
    FormatErrorText(text, "--play: %s: %s", problem, PlayShownPath()); // a long path is cut
}

void PlayLoopBegin() {
  if (PlayLogInfo()->wanted && PlayLogIsOpen()) {
    g_play.holding = true;
    TxBatchHold();
  }
}

void PlayBusOn(uint8_t) { Start(); }

void PlayBusOff(uint8_t channel) {
  if (channel < CHANNEL_COUNT && PlayLogInfo()->uses[channel])
    Stop(END_BUS_OFF);
}

void PlayLoopEnd() { Stop(END_RUN); }

void PlayRunEnd() { PlayLogClose(); }

namespace {

bool Failed() { return g_failed; }

const OptionSpec OPTIONS[] = {
    {"play", OPTION_VALUE_REQUIRED, false, TakePlayOption},
    {"play-map", OPTION_VALUE_REQUIRED, true, TakePlayMapOption},
    {"play-loop", OPTION_VALUE_REQUIRED, false, TakePlayLoopOption},
    {"play-gap", OPTION_VALUE_REQUIRED, false, TakePlayGapOption},
    {"play-no-time", OPTION_FLAG, false, TakePlayNoTimeOption},
};

} // namespace

const Feature PLAY_FEATURE = {
    .name = "play",
    .options = OPTIONS,
    .optionCount = sizeof OPTIONS / sizeof OPTIONS[0],
    .check = CheckPlayOptions,
    .fileRead = PlayFilePath,
    .liveLines = Progress,
    .progress = Progress,
    .runBegin = PlayRunBegin,
    .loopBegin = PlayLoopBegin,
    .busOn = PlayBusOn,
    .busOff = PlayBusOff,
    .failed = Failed,
    .loopEnd = PlayLoopEnd,
    .runEnd = PlayRunEnd,
};
