// A feature of a run: what a command-line option adds beside the keys and
// the display (a log, playback, chosen frames, statistics, the self-test, the
// end of a batch run), and the console's own parts that follow the run the
// same way (the scheduler, the display). Each is one row of the feature
// table (features.cpp), which the core walks at fixed points of a run: a
// feature brings its options, its check of the command line and its hooks,
// and names no other feature. Every hook may be null; all run on the main
// thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/command_line.h"
#include "console/options.h"
#include "driver/error_text.h"
#include "protocol/log_frame.h"
#include "protocol/objects.h"

// A due hook's answer in milliseconds when nothing waits for a time.
constexpr uint32_t ACTIVITY_NOTHING_DUE = UINT32_MAX;
// The same in microseconds (the table's due hooks).
constexpr int64_t FEATURE_NOTHING_DUE_US = INT64_MAX;

// One object taken from the driver, decoded once for every feature.
struct FeatureObject {
  const uint8_t *object; // as taken (HandleObject's contract holds)
  uint8_t gid, oid;
  uint8_t channel;    // of a CAN-layer object; CHANNEL_COUNT for any other
  bool isFrame;       // a received frame or a transmit confirmation
  CanFrame frame;     // that frame
  bool logged;        // the object stands for a frame in a log (protocol/log_frame.h)
  TextFrame logFrame; // that frame
  bool stamped;       // the object carries a driver time stamp
  uint32_t stamp;
  bool shown; // cleared by a feature that checks the object instead of showing it
};

// A line a feature gives a live display (console/view): at most this many
// bytes, terminator included. One that begins with FEATURE_LINE_MARK wants
// the user's attention (a send that has stalled): the display marks it.
constexpr size_t FEATURE_LINE_SIZE = 128;
constexpr char FEATURE_LINE_MARK[] = "! ";

// Whether a feature keeps a batch run going: it never held it in this run,
// holds it now, or has let it go.
enum RunHoldState { HOLD_NEVER, HOLD_ON, HOLD_DONE };

// A feature's holds on the run, counted: each hold is given back once.
struct RunHold {
  unsigned holders;
  bool held;
};
inline void RunHoldReset(RunHold *hold) { *hold = RunHold{}; }
inline void RunHoldTake(RunHold *hold) {
  ++hold->holders;
  hold->held = true;
}
inline void RunHoldGive(RunHold *hold) {
  if (hold->holders > 0)
    --hold->holders;
}
inline RunHoldState RunHoldOf(const RunHold *hold) {
  return hold->holders > 0 ? HOLD_ON : hold->held ? HOLD_DONE : HOLD_NEVER;
}

struct Feature {
  const char *name = nullptr;
  // Its rows of the option table, and its check of what the options say
  // together, once every option is taken (a refusal told as `name`'s).
  const OptionSpec *options = nullptr;
  size_t optionCount = 0;
  bool (*check)(char *reason) = nullptr;
  // What the other features may ask of it (FeaturesAny below).
  bool (*makesBatchRun)() = nullptr; // the run is a batch run because of it
  const char *(*fileRead)() = nullptr; // the file it reads; null for none
  bool (*measuresBus)() = nullptr;     // it needs the channels' bit rates
  bool (*takesStandardOutput)() = nullptr; // standard output is a file of its own
  // It prints the rows' progress among lines of its own.
  bool (*showsProgress)() = nullptr;
  // A line entered at a prompt in its notation (a --send value): null when
  // the feature took it, otherwise the reason.
  const char *(*entered)(const char *line) = nullptr;
  // Stops what it repeats (periodic sends); how many it stopped.
  unsigned (*stopRepeats)() = nullptr;
  // Its lines for a live display's header, at most `most`; how many.
  unsigned (*liveLines)(char lines[][FEATURE_LINE_SIZE], unsigned most) = nullptr;
  // How far the work it has under way is (a play: lines played of the
  // file's), at most `most` lines; how many (0: none under way).
  unsigned (*progress)(char lines[][FEATURE_LINE_SIZE], unsigned most) = nullptr;
  // The start of a run, before the library is loaded: a feature that cannot
  // start puts its reason into text; one that opens something looks at the
  // text first (a run that does not start opens nothing).
  void (*runBegin)(const RunConfig *config, ErrorText text) = nullptr;
  void (*driverOpened)() = nullptr;
  // A channel set up, with auto bus-on on the bus from now.
  void (*channelSetUp)(const RunConfig *config, uint8_t channel) = nullptr;
  // The command loop begins.
  void (*loopBegin)() = nullptr;
  // Then the keys the loop takes first, as if they had been pressed.
  const char *(*firstKeys)(const RunConfig *config) = nullptr;
  // A channel went from off the bus to on it, or off it.
  void (*busOn)(uint8_t channel) = nullptr;
  void (*busOff)(uint8_t channel) = nullptr;
  // Each object taken, in order; false: it goes no further (not to the
  // rows after this one, not shown).
  bool (*object)(FeatureObject *object) = nullptr;
  // After an interrupt the display stops: objects go only to record, while
  // any row is recording.
  bool (*recording)() = nullptr;
  void (*record)(FeatureObject *object) = nullptr;
  // Objects of the channel (maybe CHANNEL_COUNT or more) the receive queue
  // dropped, told where they went missing.
  void (*dropped)(uint8_t channel, uint32_t count) = nullptr;
  // Does what is due; microseconds until something is due next,
  // FEATURE_NOTHING_DUE_US when nothing waits for a time.
  int64_t (*dueUs)(ErrorText text) = nullptr;
  // A key the command loop has no meaning for; true when the feature took it.
  bool (*key)(int key) = nullptr;
  // Each key code as read, before the loop gives it a meaning (not folded to
  // lower case; an extended key's two codes one by one); true when the
  // feature took it.
  bool (*keyFirst)(int code) = nullptr;
  RunHoldState (*holds)() = nullptr;
  // The run did not do what was asked (a batch run's status becomes 1).
  bool (*failed)() = nullptr;
  // The run ends now, as x ends it.
  bool (*runOver)() = nullptr;
  // Keys are no longer read: the input ended and the run goes on.
  bool (*keysClosed)() = nullptr;
  // The program never waits for a key of its own (no end prompt).
  bool (*neverPrompt)() = nullptr;
  // The command loop ends: the reader is stopped and its objects handled,
  // before the loop's last line.
  void (*loopEnding)() = nullptr;
  // The command loop has ended: reader stopped, its objects handled.
  void (*loopEnd)() = nullptr;
  // The library is released: final lines, files closed.
  void (*runEnd)() = nullptr;
  // After every row's final lines: a summary of the run (a verdict).
  void (*summary)() = nullptr;
  // The program ends without the end prompt; status from the run's text and
  // whether any row failed.
  bool (*endWithoutPrompt)(const ErrorText runText, bool failed, int *status) = nullptr;
};

// The table's row i, in its order (features.cpp); null past the last:
//   for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
const Feature *FeatureRow(size_t i);

// What a feature may ask of the others, through the table: whether any row
// answers the question (&Feature::measuresBus, ...) with true; the rows'
// hold on the run taken together; the file a row reads.
bool FeaturesAny(bool (*Feature::*question)());
RunHoldState FeaturesAskHold();
const char *FeaturesAskFileRead();
// A line entered at a prompt: null when a feature took it, otherwise the
// reason (the first feature's that refused it).
const char *FeaturesAskEntered(const char *line);
unsigned FeaturesAskStopRepeats();
unsigned FeaturesAskLiveLines(char lines[][FEATURE_LINE_SIZE], unsigned most);
unsigned FeaturesAskProgress(char lines[][FEATURE_LINE_SIZE], unsigned most);

// Due hooks in milliseconds, as the features compute them, in the table's
// microseconds.
inline int64_t DueMsToUs(uint32_t ms) {
  return ms == ACTIVITY_NOTHING_DUE ? FEATURE_NOTHING_DUE_US : int64_t(ms) * 1000;
}
