#include "console/view/view_run.h"

#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/frame_time.h"
#include "console/options.h"
#include "console/print.h"
#include "console/tx/bus_rate.h"
#include "console/tx/transmit.h"
#include "console/view/line_edit.h"
#include "console/view/view_model.h"
#include "console/view/view_screen.h"
#include "console/view/view_table.h"
#include "display/display.h"
#include "platform/conventions.h"
#include "platform/keys.h"
#include "platform/output.h"
#include "platform/terminal.h"
#include "protocol/loss_report.h"
#include "protocol/objects.h"

namespace {

// The title line's keys fit 80 columns; the rest are in the key list.
const char KEYS_HELP[] = "s send  / filter  o order  p freeze  Enter follow  x exit  ? keys";
const char *const KEY_LIST[] = {
    "Keys (? or any other key closes this list)",
    "v        the table or the usual lines",
    "s / S    the send prompt / stop every periodic send",
    "/        the filter prompt: candump's filters (123:7FF,100~700,j); empty: none",
    "h / H    hide the ids whose data stand still (5s at first) / for how long",
    "a        the ASCII column",
    "p        freeze the table (the bus is still counted) / go on",
    "c        the rows' counts, rates and periods start again",
    "o        order by id, by rate, by age (ranked when chosen)",
    "Up/Down  choose a row (PgUp/PgDn, Home/End)",
    "Enter    follow the chosen row: its last 20 frames / back to the table",
    "x, Esc   end the run   4/5 bus on   r/t bus off   6/7 test frame",
    "1/2/3    channel information   i device information",
};
constexpr unsigned FALLBACK_COLUMNS = 80;
constexpr unsigned FALLBACK_LINES = 24;
// The most lines the features give the header.
constexpr unsigned NOTES = 16;
constexpr int KEY_ENTER = 13, KEY_NEWLINE = 10;
constexpr int KEY_UP = 72, KEY_DOWN = 80, KEY_PAGE_UP = 73, KEY_PAGE_DOWN = 81;
constexpr int KEY_HOME = 71, KEY_END = 79;
// Seconds for hiding: from a millisecond to a day.
constexpr uint64_t HIDE_MIN_MS = 1, HIDE_MAX_MS = 86400000;

enum Prompt : uint8_t { PROMPT_NONE, PROMPT_SEND, PROMPT_FILTER, PROMPT_HIDE };

struct ViewRun {
  bool wanted;   // --view
  bool running;  // from the run's begin to its loop's end
  bool looping;  // the command loop has begun
  bool table;    // the table is shown, not the lines
  Prompt prompt; // the prompt open
  bool editReady;
  unsigned channels;
  bool confirmed[CHANNEL_COUNT]; // set up with transmit confirmation
  uint32_t queueTotal[CHANNEL_COUNT];
};

ViewRun g_run;
ViewModel g_model;
ViewTable g_table;
ViewScreen g_screen;
LineEdit g_edit, g_filterEdit, g_hideEdit;
char g_out[VIEW_OUTPUT_SIZE];

LineEdit *EditOf(Prompt prompt) {
  return prompt == PROMPT_FILTER ? &g_filterEdit : prompt == PROMPT_HIDE ? &g_hideEdit : &g_edit;
}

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
  g_run.prompt = PROMPT_NONE;
}

// The counts an object that is no frame adds to the header.
void CountReport(const uint8_t *object) {
  uint8_t channel = object[CH_CHANNEL];
  uint8_t oid = object[OBJ_OID];
  if (object[OBJ_GID] == GID_CANL2 && channel < CHANNEL_COUNT) {
    if (oid == OID_CANL2_CHIP_STATUS || oid == OID_CANL2_CHIP_STATUS_TS)
      ViewStatus(&g_model, channel, object[CS_STATUS], object[CS_CHIP_ERROR], FrameTimeOfLast());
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
  const LineEdit *edit = EditOf(g_run.prompt);
  if (g_run.prompt != PROMPT_NONE)
    LineEditShow(edit, prompt, sizeof prompt, &cursor);
  ViewTableUpdate(&g_table, &g_model, now);
  ViewScreenInput in{};
  in.model = &g_model;
  in.columns = columns;
  in.lines = lines;
  in.nowUs = now;
  in.keys = KEYS_HELP;
  in.prompt = g_run.prompt != PROMPT_NONE ? prompt : nullptr;
  in.promptCursor = cursor;
  in.promptError = g_run.prompt != PROMPT_NONE && edit->reason[0] != '\0' ? edit->reason : nullptr;
  in.notes = pointers;
  in.noteMarked = marked;
  in.noteCount = Notes(pointers, marked);
  in.table = &g_table;
  in.keyList = KEY_LIST;
  in.keyListCount = sizeof KEY_LIST / sizeof KEY_LIST[0];
  size_t length = ViewScreenDraw(&g_screen, &in, g_out, sizeof g_out);
  if (length > 0) {
    OutWrite(g_out, length);
    OutFlush();
  }
}

// An entry of the send prompt: sent, or refused with its reason.
void EnterSend(const char *entry) {
  if (const char *reason = FeaturesAskEntered(entry)) {
    LineEditRefuse(&g_edit, reason);
    return;
  }
  g_run.prompt = PROMPT_NONE;
  char line[96];
  int n = snprintf(line, sizeof line, "Send %s: started", entry);
  ViewAddMessage(&g_model, line, n > 0 ? size_t(n) : 0);
}

void EnterFilter(const char *entry) {
  char reason[LINE_EDIT_REASON_CHARS + 1];
  if (!ViewTableFilter(&g_table, entry, reason, sizeof reason)) {
    LineEditRefuse(&g_filterEdit, reason);
    return;
  }
  g_run.prompt = PROMPT_NONE;
}

void EnterHide(const char *entry) {
  uint64_t ms;
  if (!ReadSeconds(entry, HIDE_MIN_MS, HIDE_MAX_MS, &ms)) {
    LineEditRefuse(&g_hideEdit, "the seconds are a number from 0.001 to 86400 (5, 0.5)");
    return;
  }
  g_table.hideUs = static_cast<int64_t>(ms) * 1000;
  g_table.hiding = true;
  g_run.prompt = PROMPT_NONE;
}

void PromptKey(int code) {
  LineEdit *edit = EditOf(g_run.prompt);
  switch (LineEditKey(edit, code)) {
  case LINE_ENTERED:
    if (g_run.prompt == PROMPT_SEND)
      EnterSend(edit->entry);
    else if (g_run.prompt == PROMPT_FILTER)
      EnterFilter(edit->entry);
    else
      EnterHide(edit->entry);
    break;
  case LINE_CANCELLED:
    // Enter on the filter prompt's empty line: no filter any more.
    if (g_run.prompt == PROMPT_FILTER && (code == KEY_ENTER || code == KEY_NEWLINE))
      EnterFilter("");
    g_run.prompt = PROMPT_NONE;
    break;
  case LINE_EDITING:
    break;
  }
  RedrawSoon();
}

// A key of the prompt; an extended key's second code is read at once, as the
// command loop reads it (a console need not tell that it waits).
void PromptCodes(int code) {
  PromptKey(code);
  if (g_run.prompt != PROMPT_NONE && (code == KEY_EXTENDED || code == KEY_FUNCTION))
    PromptKey(KeyRead());
}

void OpenPrompt(Prompt prompt) {
  LineEditOpen(EditOf(prompt));
  g_run.prompt = prompt;
  RedrawSoon();
}

// An extended key's second code: Up, Down and the others choose a row.
void MoveKey(int code) {
  int page = g_screen.tableRows > 1 ? static_cast<int>(g_screen.tableRows) - 1 : 1;
  int by = code == KEY_UP          ? -1
           : code == KEY_DOWN      ? 1
           : code == KEY_PAGE_UP   ? -page
           : code == KEY_PAGE_DOWN ? page
           : code == KEY_HOME      ? -static_cast<int>(VIEW_ROWS)
           : code == KEY_END       ? static_cast<int>(VIEW_ROWS)
                                   : 0;
  if (by != 0)
    ViewTableMove(&g_table, by);
}

// The keys of the table shown; false for a key that is none of them.
bool TableKey(int code) {
  int64_t now = FrameTimeNowUs();
  switch (code) {
  case '/':
    OpenPrompt(PROMPT_FILTER);
    break;
  case 'h':
    g_table.hiding = !g_table.hiding;
    break;
  case 'H':
    OpenPrompt(PROMPT_HIDE);
    break;
  case 'a':
  case 'A':
    g_table.ascii = !g_table.ascii;
    break;
  case 'p':
  case 'P':
    ViewTableFreeze(&g_table, &g_model, !g_table.frozen, now);
    break;
  case 'c':
  case 'C': {
    ViewClearCounts(&g_model);
    static const char CLEARED[] = "c: the rows' counts, rates and periods start again";
    ViewAddMessage(&g_model, CLEARED, sizeof CLEARED - 1);
    break;
  }
  case 'o':
  case 'O':
    ViewTableOrder(&g_table, &g_model, ViewOrder((g_table.order + 1) % VIEW_ORDERS), now);
    break;
  case KEY_ENTER:
  case KEY_NEWLINE:
    ViewTableFollow(&g_table);
    break;
  case '?':
    g_table.keyList = !g_table.keyList;
    break;
  case KEY_EXTENDED:
  case KEY_FUNCTION: // the keypad's arrows
    MoveKey(KeyRead());
    break;
  default:
    return false;
  }
  RedrawSoon();
  return true;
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
  g_run.prompt = PROMPT_NONE;
  g_run.channels = config->channelCount;
  ViewReset(&g_model, config->channelCount);
  ViewTableReset(&g_table);
  for (uint8_t c = 0; c < config->channelCount; ++c) {
    g_run.queueTotal[c] = 0;
    g_run.confirmed[c] = (config->channel[c].specialModes & MODE_TX_CONFIRMATION) != 0;
    ViewQueueDropped(&g_model, c, 0);
    ViewBitrate(&g_model, c, RateOf(c).bitrate);
  }
  TxSetWrittenHook(ViewRunFrameWritten);
  if (!g_run.editReady) { // the histories last for the program
    LineEditReset(&g_edit, "send> ");
    LineEditReset(&g_filterEdit, "filter> ");
    LineEditReset(&g_hideEdit, "hide after s> ");
  }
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
    ViewBusOn(&g_model, channel, FrameTimeNowUs());
}

void ViewRunBusOff(uint8_t channel) {
  if (g_run.running)
    ViewBusOff(&g_model, channel, FrameTimeNowUs());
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
  if (g_run.prompt != PROMPT_NONE) {
    // The keys typed meanwhile, all at once: the loop may pause between keys.
    PromptCodes(code);
    while (g_run.prompt != PROMPT_NONE && KeyHit())
      PromptCodes(KeyRead());
    return true;
  }
  // The key list goes at the next key, which then does what it does.
  if (g_table.keyList && code != '?') {
    g_table.keyList = false;
    RedrawSoon();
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
    OpenPrompt(PROMPT_SEND);
    return true;
  case 'S': {
    unsigned stopped = FeaturesAskStopRepeats();
    if (stopped == 0)
      PrintText("S: no periodic send is running\n");
    return true;
  }
  default:
    return g_run.table && TableKey(code);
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
