#include "console/view/view_run.h"

#include <cstdio>
#include <cstring>

#include "console/frame_time.h"
#include "console/options.h"
#include "console/print.h"
#include "console/tx/bus_rate.h"
#include "console/tx/transmit.h"
#include "console/view/line_edit.h"
#include "console/view/view_model.h"
#include "console/view/view_screen.h"
#include "display/display.h"
#include "platform/conventions.h"
#include "platform/keys.h"
#include "platform/output.h"
#include "platform/terminal.h"
#include "protocol/loss_report.h"
#include "protocol/objects.h"

namespace {

const char KEYS_HELP[] = "v lines  s send  S stop sends  x exit  4/5 bus on  r/t bus off";
constexpr unsigned FALLBACK_COLUMNS = 80;
constexpr unsigned FALLBACK_LINES = 24;
// The most lines the features give the header.
constexpr unsigned NOTES = 16;

struct ViewRun {
  bool wanted;  // --view
  bool running; // from the run's begin to its loop's end
  bool looping; // the command loop has begun
  bool table;   // the table is shown, not the lines
  bool prompt;  // the send prompt is open
  bool editReady;
  unsigned channels;
  bool confirmed[CHANNEL_COUNT]; // set up with transmit confirmation
  uint32_t queueTotal[CHANNEL_COUNT];
};

ViewRun g_run;
ViewModel g_model;
ViewScreen g_screen;
LineEdit g_edit;
char g_out[VIEW_OUTPUT_SIZE];

// A key's answer is drawn at the loop's next pass, not a tenth later.
void RedrawSoon() {
  if (g_screen.known)
    g_screen.drawnUs -= VIEW_REDRAW_US;
}

// The lines printed while the table is shown: its message area.
bool Message(const char *text, size_t length) {
  ViewAddMessage(&g_model, text, length);
  return true;
}

void ShowTable() {
  if (g_run.table)
    return;
  g_run.table = TerminalEnter();
  ViewScreenReset(&g_screen);
  if (g_run.table)
    PrintDivert(Message);
}

void ShowLines() {
  if (!g_run.table)
    return;
  PrintDivert(nullptr);
  TerminalLeave();
  g_run.table = false;
  g_run.prompt = false;
}

// The counts an object that is no frame adds to the header.
void CountReport(const uint8_t *object) {
  uint8_t channel = object[CH_CHANNEL];
  uint8_t oid = object[OBJ_OID];
  if (object[OBJ_GID] == GID_CANL2 && channel < CHANNEL_COUNT) {
    if (oid == OID_CANL2_CHIP_STATUS || oid == OID_CANL2_CHIP_STATUS_TS)
      ViewStatus(&g_model, channel, object[CS_STATUS], object[CS_CHIP_ERROR]);
    else if (oid == OID_CANL2_RECEIVER_OVERFLOW) {
      uint32_t lost;
      bool uncounted;
      ReadOverflowLoss(object, &lost, &uncounted);
      ViewOverflow(&g_model, channel, lost, uncounted);
    }
  }
  uint64_t lost;
  if (ReadLossReport(object, &channel, &lost) && channel < CHANNEL_COUNT)
    ViewDriverLost(&g_model, channel, lost);
}

// The header's notes: the periodic sends running; those that stalled marked.
unsigned Notes(const char *pointers[], bool marked[]) {
  static char notes[NOTES][FEATURE_LINE_SIZE];
  unsigned count = FeaturesAskLiveLines(notes, NOTES);
  for (unsigned i = 0; i < count; ++i) {
    pointers[i] = notes[i];
    marked[i] = strncmp(notes[i], FEATURE_LINE_MARK, sizeof FEATURE_LINE_MARK - 1) == 0;
  }
  return count;
}

void Draw(int64_t now) {
  unsigned columns, lines;
  if (!TerminalSize(&columns, &lines)) {
    columns = FALLBACK_COLUMNS;
    lines = FALLBACK_LINES;
  }
  const char *pointers[NOTES];
  bool marked[NOTES];
  char prompt[LINE_EDIT_PROMPT_CHARS + LINE_EDIT_CHARS + 2];
  unsigned cursor = 0;
  if (g_run.prompt)
    LineEditShow(&g_edit, prompt, sizeof prompt, &cursor);
  ViewScreenInput in{};
  in.model = &g_model;
  in.columns = columns;
  in.lines = lines;
  in.nowUs = now;
  in.keys = KEYS_HELP;
  in.prompt = g_run.prompt ? prompt : nullptr;
  in.promptCursor = cursor;
  in.promptError = g_run.prompt && g_edit.reason[0] != '\0' ? g_edit.reason : nullptr;
  in.notes = pointers;
  in.noteMarked = marked;
  in.noteCount = Notes(pointers, marked);
  size_t length = ViewScreenDraw(&g_screen, &in, g_out, sizeof g_out);
  if (length > 0) {
    OutWrite(g_out, length);
    OutFlush();
  }
}

// An entry of the prompt: sent, or refused with its reason.
void Enter(const char *entry) {
  if (const char *reason = FeaturesAskEntered(entry)) {
    LineEditRefuse(&g_edit, reason);
    return;
  }
  g_run.prompt = false;
  char line[96];
  int n = snprintf(line, sizeof line, "Send %s: started", entry);
  ViewAddMessage(&g_model, line, n > 0 ? size_t(n) : 0);
}

void PromptKey(int code) {
  switch (LineEditKey(&g_edit, code)) {
  case LINE_ENTERED:
    Enter(g_edit.entry);
    break;
  case LINE_CANCELLED:
    g_run.prompt = false;
    break;
  case LINE_EDITING:
    break;
  }
  RedrawSoon();
}

// A frame the driver took: a TX row on a channel without confirmations
// (with them, the confirmation makes it).
void ViewRunFrameWritten(uint8_t channel, const CanFrame *frame) {
  if (g_run.running && channel < g_run.channels && !g_run.confirmed[channel])
    ViewFrame(&g_model, channel, frame, true, FrameTimeNowUs());
}

bool TakeViewOption(const char *, char *) {
  g_run.wanted = true;
  FrameTimeUse();
  return true;
}

bool CheckViewOptions(char *reason) {
  if (!g_run.wanted)
    return true;
  if (FeaturesAny(&Feature::takesStandardOutput)) {
    snprintf(reason, OPTION_REASON_SIZE, "standard output is taken by --log=-");
    return false;
  }
  if (!TerminalIsScreen()) {
    snprintf(reason, OPTION_REASON_SIZE, "standard output is not a %s", SCREEN_NAME);
    return false;
  }
  if (const char *why = TerminalCannotDraw()) {
    snprintf(reason, OPTION_REASON_SIZE, "%s", why);
    return false;
  }
  return true;
}

bool ViewOn() { return g_run.wanted; }

void ViewRunBegin(const RunConfig *config, ErrorText) {
  if (!g_run.wanted)
    return;
  g_run.running = true;
  g_run.looping = false;
  g_run.table = false;
  g_run.prompt = false;
  g_run.channels = config->channelCount;
  ViewReset(&g_model, config->channelCount);
  for (uint8_t c = 0; c < config->channelCount; ++c) {
    g_run.queueTotal[c] = 0;
    g_run.confirmed[c] = (config->channel[c].specialModes & MODE_TX_CONFIRMATION) != 0;
    ViewQueueDropped(&g_model, c, 0);
    ViewBitrate(&g_model, c, RateOf(c).bitrate);
  }
  TxSetWrittenHook(ViewRunFrameWritten);
  if (!g_run.editReady)
    LineEditReset(&g_edit, "send> "); // the history lasts for the program
  g_run.editReady = true;
}

void ViewLoopBegin() {
  if (!g_run.running)
    return;
  g_run.looping = true;
  ShowTable();
}

void ViewRunBusOn(uint8_t channel) {
  if (g_run.running)
    ViewBusOn(&g_model, channel);
}

void ViewRunBusOff(uint8_t channel) {
  if (g_run.running)
    ViewBusOff(&g_model, channel);
}

// An object to show: false (it goes no further) when the table took it.
bool ViewRunObject(FeatureObject *view) {
  if (!g_run.running || !view->shown)
    return true;
  if (view->isFrame) {
    bool sent = view->oid == OID_CANL2_TX_CONFIRM || view->oid == OID_CANL2_TX_CONFIRM_TS;
    ViewFrame(&g_model, view->channel, &view->frame, sent, FrameTimeOfLast());
    return g_run.looping && !g_run.table; // the start-up's frames: rows only
  }
  CountReport(view->object);
  if (!g_run.table)
    return true;
  char text[OBJECT_TEXT_SIZE];
  size_t length = FormatObject(view->object, text);
  ViewAddMessage(&g_model, text, length);
  return false;
}

void ViewRunDropped(uint8_t channel, uint32_t count) {
  if (!g_run.running || channel >= CHANNEL_COUNT)
    return;
  g_run.queueTotal[channel] += count;
  ViewQueueDropped(&g_model, channel, g_run.queueTotal[channel]);
}

int64_t ViewRunDueUs(ErrorText) {
  if (!g_run.running)
    return FEATURE_NOTHING_DUE_US;
  for (uint8_t c = 0; c < g_run.channels; ++c)
    ViewBitrate(&g_model, c, RateOf(c).bitrate);
  if (!g_run.table)
    return FEATURE_NOTHING_DUE_US;
  if (TerminalChanged())
    ViewScreenReset(&g_screen);
  int64_t now = FrameTimeNowUs();
  if (TerminalShowing() && ViewScreenDue(&g_screen, now))
    Draw(now);
  int64_t wait = ViewScreenNextUs(&g_screen) - now;
  if (!TerminalShowing() || wait > VIEW_REDRAW_US)
    wait = VIEW_REDRAW_US;
  return wait <= 0 ? 0 : wait;
}

bool ViewRunKey(int code) {
  if (!g_run.running)
    return false;
  if (g_run.prompt) {
    // The keys typed meanwhile, all at once: the loop may pause between keys.
    PromptKey(code);
    while (g_run.prompt && KeyHit())
      PromptKey(KeyRead());
    return true;
  }
  switch (code) {
  case 'v':
  case 'V':
    if (g_run.table)
      ShowLines();
    else
      ShowTable();
    return true;
  case 's':
    ShowTable();
    if (!g_run.table)
      return false;
    LineEditOpen(&g_edit);
    g_run.prompt = true;
    RedrawSoon();
    return true;
  case 'S': {
    unsigned stopped = FeaturesAskStopRepeats();
    if (stopped == 0)
      PrintText("S: no periodic send is running\n");
    return true;
  }
  default:
    return false;
  }
}

void ViewLoopEnd() {
  if (!g_run.running)
    return;
  ShowLines();
  g_run.running = false;
}

void ViewRunEnd() {
  if (!g_run.wanted)
    return;
  g_run.running = false;
  ShowLines();
  TerminalLeave();
}

const OptionSpec OPTIONS[] = {{"view", OPTION_FLAG, false, TakeViewOption}};

} // namespace

const Feature VIEW_FEATURE = {
    .name = "view",
    .options = OPTIONS,
    .optionCount = 1,
    .check = CheckViewOptions,
    .measuresBus = ViewOn,
    .runBegin = ViewRunBegin,
    .loopBegin = ViewLoopBegin,
    .busOn = ViewRunBusOn,
    .busOff = ViewRunBusOff,
    .object = ViewRunObject,
    .dropped = ViewRunDropped,
    .dueUs = ViewRunDueUs,
    .keyFirst = ViewRunKey,
    .loopEnding = ViewLoopEnd,
    .runEnd = ViewRunEnd,
};
