// What goes where on the screen: the cells of one drawing, composed from the
// model (view_screen.h has the layout).
#include "console/view/view_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Column starts of the table.
constexpr unsigned COL_MARK = 3; // '>' before the chosen row's id
constexpr unsigned COL_ID = 5;
constexpr unsigned COL_LEN = 14;
constexpr unsigned COL_DATA = 19;
constexpr unsigned COL_COUNT = 43;  // right-aligned fields: their start
constexpr unsigned COL_ASCII = 43;  // with the ASCII column, which they follow
constexpr unsigned ASCII_WIDTH = 8;

// The right-aligned figures' widths; with the ASCII column narrower, each
// number kept a blank apart from the field before it.
struct Figures {
  unsigned count, period, rate, age;
  // gap makes FieldWidth give one column of the count, rate and age fields to a leading blank; the
  // period field is not given one.
  bool gap;
};
// With the ASCII column, the figures start ASCII_WIDTH columns later at COL_ASCII + ASCII_WIDTH,
// so NARROW shrinks their fields.
constexpr Figures WIDE{9, 9, 7, 7, false};
constexpr Figures NARROW{7, 8, 7, 6, true};
// The message area takes at most this many lines, and at most a quarter of
// the screen.
constexpr unsigned MESSAGE_LINES = 6;

// A pen over line y of screen->next, limited to columns cells.
ViewPen PenAt(ViewScreen *screen, unsigned y, unsigned columns) {
  return ViewPen{screen->next[y], columns, 0, 0};
}

// Callers that need only one number pass 0 as b, which their format never reads; an encoding error
// (n negative) writes nothing.
void PenFormat(ViewPen *pen, const char *format, unsigned a, unsigned b) {
  char text[32];
  int n = snprintf(text, sizeof text, format, a, b);
  PenChars(pen, text, n > 0 ? static_cast<size_t>(n) : 0);
}

// Right-aligned in width columns.
void PenRight(ViewPen *pen, const char *text, unsigned width) {
  // Moves the pen so the text ends at pen->x + width: "42" in width 7 starts 5 columns on. A text
  // as wide as width or wider starts where the pen is and runs past the field.
  size_t length = strlen(text);
  PenTo(pen, pen->x + (length < width ? width - static_cast<unsigned>(length) : 0));
  PenText(pen, text);
}

// "12.345ms", "123.4ms", "12.34s", "1234s": cut, not rounded.
void PenDuration(ViewPen *pen, int64_t us, unsigned width) {
  // Each band keeps about four digits: 9999 us gives "9.999ms", 123456 us gives "123.4ms",
  // 12345678 us gives "12.34s", and 123456789 us gives "123s". A negative value, such as the
  // periodUs of -1 that a row has before its second frame, shows "-".
  char text[32];
  if (us < 0)
    snprintf(text, sizeof text, "-");
  else if (us < 10000)
    snprintf(text, sizeof text, "%u.%03ums", unsigned(us / 1000), unsigned(us % 1000));
  else if (us < 1000000)
    snprintf(text, sizeof text, "%u.%ums", unsigned(us / 1000), unsigned(us % 1000 / 100));
  else if (us < 100000000)
    snprintf(text, sizeof text, "%u.%02us", unsigned(us / 1000000), unsigned(us % 1000000 / 10000));
  else
    snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(us / 1000000));
  PenRight(pen, text, width);
}

// "0.3s", "12.3s", "345s".
void AgeText(int64_t us, char *text, size_t size) {
  // A time stamp after now gives a negative age, which shows as "0.0s". Below 100 s one cut tenth
  // is kept: 12345678 us gives "12.3s".
  if (us < 0)
    us = 0;
  if (us < 100000000)
    snprintf(text, size, "%u.%us", unsigned(us / 1000000), unsigned(us % 1000000 / 100000));
  else
    snprintf(text, size, "%llus", static_cast<unsigned long long>(us / 1000000));
}

void PenAge(ViewPen *pen, int64_t us, unsigned width) {
  char text[32];
  AgeText(us, text, sizeof text);
  PenRight(pen, text, width);
}

void PenHexByte(ViewPen *pen, uint8_t value) {
  static const char DIGITS[] = "0123456789ABCDEF";
  // The high nibble comes first, in upper-case hex; no terminator is needed, because PenChars
  // takes the length.
  char text[2] = {DIGITS[value >> 4], DIGITS[value & 0x0F]};
  PenChars(pen, text, 2);
}

void ComposeTitle(ViewPen *pen, const char *keys) {
  pen->attr = VIEW_CELL_BOLD;
  PenText(pen, "ZoRuda2 view");
  pen->attr = 0;
  if (keys != nullptr) {
    PenText(pen, "  ");
    PenText(pen, keys);
  }
}

// "ch0 on      rx  4321/s tx  4320/s load  99.8% lost: queue 0 overflow 0 driver 0",
// the driver's figure followed by "+" when an overflow report lost frames it
// did not count.
void ComposeChannel(ViewPen *pen, const ViewModel *model, unsigned ch, int64_t now) {
  // The texts are read by ViewChannelState value, so their order follows that enum's.
  static const char *const STATES[] = {"off", "on", "warning", "bus off"};
  const ViewChannel *c = &model->channel[ch];
  ViewChannelState state = ViewStateOf(c);
  PenFormat(pen, "ch%u ", ch, 0);
  pen->attr = state == VIEW_WARNING || state == VIEW_BUS_OFF ? VIEW_CELL_REVERSE : 0;
  PenText(pen, STATES[state]);
  pen->attr = 0;
  // A fixed column lines up the rx figures of every channel line, whatever the length of the state
  // text.
  PenTo(pen, 12);
  PenText(pen, "rx ");
  PenCount(pen, ViewWindowSum(&c->rx, now), 5);
  PenText(pen, "/s tx ");
  PenCount(pen, ViewWindowSum(&c->tx, now), 5);
  PenText(pen, "/s load ");
  char text[128];
  // Without a known bitrate no load can be computed. Otherwise ViewLoadTenths gives tenths of a
  // percent, and 998 is shown as "99.8%".
  if (c->bitrate == 0) {
    PenRight(pen, "-", 6);
  } else {
    uint32_t load = ViewLoadTenths(c, now);
    snprintf(text, sizeof text, "%u.%u%%", load / 10, load % 10);
    PenRight(pen, text, 6);
  }
  PenText(pen, " ");
  uint64_t driver = ViewDriverFrames(c);
  // The loss text turns bold as soon as any of the three counts is nonzero.
  pen->attr = c->queueLost + c->overflows + driver > 0 ? VIEW_CELL_BOLD : 0;
  snprintf(text, sizeof text, "lost: queue %llu overflow %llu driver %llu%s",
           static_cast<unsigned long long>(c->queueLost),
           static_cast<unsigned long long>(c->overflows), static_cast<unsigned long long>(driver),
           c->overflowUncounted ? "+" : "");
  PenText(pen, text);
  pen->attr = 0;
}

// "last state change: ch0 312.4s ago, bus-offs 0  ch1 never, bus-offs 0"
void ComposeStates(ViewPen *pen, const ViewModel *model, int64_t now) {
  PenText(pen, "last state change:");
  for (unsigned ch = 0; ch < model->channels; ++ch) {
    const ViewChannel *c = &model->channel[ch];
    char since[32], text[96];
    if (c->stateSinceUs == VIEW_NEVER)
      snprintf(since, sizeof since, "never");
    else {
      // Four bytes are kept free so that strcat can append " ago" within since.
      AgeText(now - c->stateSinceUs, since, sizeof since - 4);
      strcat(since, " ago");
    }
    // The first channel follows the colon after one blank, and each later one after two.
    snprintf(text, sizeof text, "%sch%u %s, bus-offs %llu", ch > 0 ? "  " : " ", ch, since,
             static_cast<unsigned long long>(c->busOffs));
    PenText(pen, text);
  }
}

// "5s", "0.25s": a whole number of microseconds, trailing zeros cut.
void SecondsText(int64_t us, char *text, size_t size) {
  // Trailing zeros are stripped from the six fraction digits, and the rest is zero-padded to the
  // digits left: 250000 us gives fraction 25 with 2 digits, "0.25s", and 5000 us gives 5 with 3
  // digits, "0.005s".
  unsigned long long whole = static_cast<unsigned long long>(us / 1000000);
  unsigned fraction = static_cast<unsigned>(us % 1000000);
  if (fraction == 0) {
    snprintf(text, size, "%llus", whole);
    return;
  }
  int digits = 6;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  snprintf(text, size, "%llu.%0*us", whole, digits, fraction);
}

// What the table leaves out or holds, when anything:
// "frozen 3.2s ago  sorted by rate  hiding 12 ids unchanged for 5s  filter (4 ids out): 123:7FF"
bool ComposeTableState(ViewPen *pen, const ViewTable *t, int64_t now) {
  // Returns false, and uses no line, when there is no table or the table is unfrozen, sorted by
  // id, and neither hides nor filters anything.
  if (t == nullptr || (!t->frozen && t->order == VIEW_BY_ID && !t->hiding && !t->filtering))
    return false;
  char text[160], figure[32];
  // gap becomes two blanks after the first part, so the parts are kept apart but the line never
  // starts with a blank.
  const char *gap = "";
  if (t->frozen) {
    pen->attr = VIEW_CELL_REVERSE;
    PenText(pen, "frozen");
    pen->attr = 0;
    AgeText(now - t->frozenUs, figure, sizeof figure);
    snprintf(text, sizeof text, " %s ago", figure);
    PenText(pen, text);
    gap = "  ";
  }
  if (t->order != VIEW_BY_ID) {
    snprintf(text, sizeof text, "%ssorted by %s", gap, t->order == VIEW_BY_RATE ? "rate" : "age");
    PenText(pen, text);
    gap = "  ";
  }
  if (t->hiding) {
    SecondsText(t->hideUs, figure, sizeof figure);
    snprintf(text, sizeof text, "%shiding %u ids unchanged for %s", gap, t->hiddenCount, figure);
    PenText(pen, text);
    gap = "  ";
  }
  if (t->filtering) {
    snprintf(text, sizeof text, "%sfilter (%u ids out): %s", gap, t->filteredCount, t->filterText);
    PenText(pen, text);
  }
  return true;
}

// A right-aligned figure's field: its number within it, after a blank when
// the figures are narrow.
unsigned FieldWidth(ViewPen *pen, const Figures &f, unsigned width) {
  // Writing the blank and returning width - 1 keeps the field's total at width, so the figure
  // still ends at the same column.
  if (!f.gap)
    return width;
  PenText(pen, " ");
  return width - 1;
}

// The heads use the same positions as ComposeRow but skip FieldWidth: a blank followed by width -
// 1 ends at the same column as PenRight over the full width, so each label still ends where its
// figures do.
void ComposeHeads(ViewPen *pen, bool ascii) {
  const Figures &f = ascii ? NARROW : WIDE;
  pen->attr = VIEW_CELL_BOLD;
  PenText(pen, "ch");
  PenTo(pen, COL_ID);
  PenText(pen, "id");
  PenTo(pen, COL_LEN);
  PenText(pen, "len");
  PenTo(pen, COL_DATA);
  PenText(pen, "data");
  if (ascii) {
    PenTo(pen, COL_ASCII);
    PenText(pen, "ascii");
    PenTo(pen, COL_ASCII + ASCII_WIDTH);
  } else {
    PenTo(pen, COL_COUNT);
  }
  PenRight(pen, "count", f.count);
  PenRight(pen, "period", f.period);
  PenRight(pen, "rate/s", f.rate);
  PenRight(pen, "age", f.age);
  pen->attr = 0;
}

void ComposeRow(ViewPen *pen, const ViewRow *row, int64_t now, bool ascii, bool chosen) {
  const Figures &f = ascii ? NARROW : WIDE;
  // The chosen row is bold throughout; base keeps it bold under the reversed bytes and after them.
  uint8_t base = chosen ? VIEW_CELL_BOLD : 0;
  pen->attr = base;
  PenFormat(pen, row->sent ? "TX%u" : "RX%u", row->channel, 0);
  if (chosen) {
    PenTo(pen, COL_MARK);
    PenText(pen, ">");
  }
  PenTo(pen, COL_ID);
  PenFormat(pen, row->extended ? "%08X" : "%03X", row->id, 0);
  PenTo(pen, COL_LEN);
  PenFormat(pen, "[%u]", row->dlc, 0);
  PenTo(pen, COL_DATA);
  // Remote frames show no bytes. A dlc above FRAME_DATA_WIDTH still shows its value in the length
  // column, but only FRAME_DATA_WIDTH bytes are printed, and the ASCII loop uses the same count.
  unsigned length = row->remote ? 0 : row->dlc > FRAME_DATA_WIDTH ? FRAME_DATA_WIDTH : row->dlc;
  if (row->remote) {
    PenText(pen, "remote request");
  } else {
    for (unsigned i = 0; i < length; ++i) {
      if (i > 0)
        PenText(pen, " ");
      // A byte that changed within VIEW_CHANGE_US is shown reversed; the attribute returns to base
      // before the separating blank.
      pen->attr = base | (ViewByteChanged(row, i, now) ? VIEW_CELL_REVERSE : 0);
      PenHexByte(pen, row->data[i]);
      pen->attr = base;
    }
  }
  if (ascii) {
    PenTo(pen, COL_ASCII);
    for (unsigned i = 0; i < length; ++i) {
      // Bytes outside 0x20 to 0x7E are shown as '.'.
      char c = row->data[i] >= 0x20 && row->data[i] < 0x7F ? static_cast<char>(row->data[i]) : '.';
      PenChars(pen, &c, 1);
    }
    PenTo(pen, COL_ASCII + ASCII_WIDTH);
  } else {
    PenTo(pen, COL_COUNT);
  }
  // FieldWidth runs before the figure is written, so the blank it writes comes before the number.
  PenCount(pen, row->count, FieldWidth(pen, f, f.count));
  PenDuration(pen, row->periodUs, f.period);
  PenCount(pen, ViewWindowSum(&row->frames, now), FieldWidth(pen, f, f.rate));
  PenAge(pen, now - row->lastUs, FieldWidth(pen, f, f.age));
  pen->attr = 0;
}

// The table in lines [top, top + count): its rows, scrolled to the chosen
// one, and in its last line what did not fit.
void ComposeTable(ViewScreen *screen, const ViewScreenInput *in, unsigned columns, unsigned top,
                  unsigned count) {
  // With a table, rows and time come from its source model and sourceUs, in the order of its shown
  // list; without a table, they come from the live model in key order at nowUs.
  const ViewTable *t = in->table;
  const ViewModel *model = t != nullptr ? t->source : in->model;
  int64_t now = t != nullptr ? t->sourceUs : in->nowUs;
  unsigned total = t != nullptr ? t->shownCount : model->rowCount;
  // full is read from the live model: frames lost for lack of row storage always cost the last
  // line, for the notice.
  bool full = in->model->unstoredFrames > 0;
  unsigned shown = total;
  // When the rows do not fit, or the notice is due, the last line goes to the status: 30 rows in
  // 10 lines show 9 rows and "+21 more ids".
  if (shown > count || full)
    shown = count > 0 ? count - 1 : 0;
  if (shown > total)
    shown = total;
  int chosen = t != nullptr ? ViewTableChosen(t) : -1;
  unsigned first = 0;
  // The previous tableTop is kept while the chosen row stays visible. It is clamped so the last
  // page is full, and otherwise moves just enough: with 9 rows shown, top 0 and chosen row 12,
  // first becomes 12 - 9 + 1 = 4. Without a chosen row, first stays 0.
  if (chosen >= 0 && shown > 0) {
    unsigned at = static_cast<unsigned>(chosen);
    first = std::min(screen->tableTop, total - shown);
    if (at < first)
      first = at;
    else if (at >= first + shown)
      first = at - shown + 1;
  }
  // Kept in the screen so that the next call scrolls from here.
  screen->tableTop = first;
  screen->tableRows = shown;
  bool ascii = t != nullptr && t->ascii;
  for (unsigned i = 0; i < shown; ++i) {
    ViewPen pen = PenAt(screen, top + i, columns);
    unsigned k = first + i;
    // t->shown maps the table's order to row slots; ViewRowAt maps key order to slots.
    const ViewRow *row = t != nullptr ? &model->rows[t->shown[k]] : ViewRowAt(model, k);
    ComposeRow(&pen, row, now, ascii, static_cast<int>(k) == chosen);
  }
  // No status line is written when every row fit and nothing was dropped, or when the table has no
  // lines.
  if (count == 0 || (shown == total && !full))
    return;
  ViewPen pen = PenAt(screen, top + shown, columns);
  char text[96];
  if (shown < total) {
    snprintf(text, sizeof text, "+%u more ids  ", total - shown);
    PenText(&pen, text);
  }
  if (full) {
    snprintf(text, sizeof text, "table full: %llu frames of further ids not shown",
             static_cast<unsigned long long>(in->model->unstoredFrames));
    PenText(&pen, text);
  }
}

// The followed row's trail in lines [top, top + count): a title, then its
// newest frames that fit, newest last.
void ComposeFollow(ViewScreen *screen, const ViewTable *t, unsigned columns, unsigned top,
                   unsigned count) {
  if (count == 0)
    return;
  ViewPen pen = PenAt(screen, top, columns);
  pen.attr = VIEW_CELL_BOLD;
  const ViewModel *model = t->source;
  // A selected index that is not below rowCount has no row yet, so only the title line, with the
  // way back, is shown.
  if (t->selected >= model->rowCount) {
    PenText(&pen, "following: no frame yet; Enter: back to the table");
    return;
  }
  const ViewRow *row = &model->rows[t->selected];
  const ViewTrail *trail = &model->trails[t->selected];
  // fit is the smallest of the frames held, VIEW_FOLLOW_FRAMES and the lines under the title;
  // count is at least 1 here, so count - 1 cannot wrap.
  unsigned fit = trail->held < VIEW_FOLLOW_FRAMES ? trail->held : VIEW_FOLLOW_FRAMES;
  fit = count - 1 < fit ? count - 1 : fit;
  char text[VIEW_FOLLOW_LINE_SIZE];
  snprintf(text, sizeof text,
           "following ch%u %0*X%s: its last %u frame%s, newest last; Enter: back", row->channel,
           row->extended ? 8 : 3, row->id, row->remote ? " remote" : "", fit, fit == 1 ? "" : "s");
  PenText(&pen, text);
  for (unsigned i = 0; i < fit; ++i) {
    pen = PenAt(screen, top + 1 + i, columns);
    // i counts lines from the top and fit - 1 - i counts back from the newest frame, so the oldest
    // fitted frame comes first and the newest last.
    size_t length = ViewFollowLine(row, trail, fit - 1 - i, text, sizeof text);
    PenChars(&pen, text, length);
  }
}

void ComposeKeyList(ViewScreen *screen, const ViewScreenInput *in, unsigned columns, unsigned top,
                    unsigned count) {
  for (unsigned i = 0; i < in->keyListCount && i < count; ++i) {
    ViewPen pen = PenAt(screen, top + i, columns);
    // The first key list line is bold, as its title.
    pen.attr = i == 0 ? VIEW_CELL_BOLD : 0;
    PenText(&pen, in->keyList[i]);
  }
}

void ComposeMessages(ViewScreen *screen, const ViewModel *model, unsigned columns, unsigned top,
                     unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    // ViewMessageAt counts back from the newest, so index count - 1 - i puts the oldest shown
    // message at the top and the newest at the bottom.
    const ViewMessage *m = ViewMessageAt(model, count - 1 - i);
    ViewPen pen = PenAt(screen, top + i, columns);
    PenText(&pen, m->text);
    // A repeated message shows its count, as in " (x3)".
    if (m->repeats > 1) {
      char text[24];
      snprintf(text, sizeof text, " (x%u)", m->repeats);
      PenText(&pen, text);
    }
  }
}

void ComposePrompt(ViewScreen *screen, const ViewScreenInput *in, unsigned columns, unsigned y,
                   unsigned lines) {
  ViewPen pen = PenAt(screen, y, columns);
  PenText(&pen, in->prompt);
  // The cell under the cursor is reversed to show it; a cursor at or past columns is not drawn.
  if (in->promptCursor < columns)
    screen->next[y][in->promptCursor].attr = VIEW_CELL_REVERSE;
  // The error line is drawn only when a line is left below the prompt.
  if (in->promptError != nullptr && y + 1 < lines) {
    ViewPen error = PenAt(screen, y + 1, columns);
    error.attr = VIEW_CELL_BOLD;
    PenText(&error, in->promptError);
  }
}

} // namespace

// Lays the screen out from the top: the title, one line per channel, states, notes, the table
// state and the heads, each only while top < lines. The remaining room is then split between the
// table part, the messages and the prompt at the bottom.
void ViewCompose(ViewScreen *screen, const ViewScreenInput *in, unsigned columns,
                 unsigned lines) {
  const ViewModel *model = in->model;
  unsigned top = 0;
  ViewPen pen = PenAt(screen, top++, columns);
  ComposeTitle(&pen, in->keys);
  for (unsigned ch = 0; ch < model->channels && top < lines; ++ch) {
    pen = PenAt(screen, top++, columns);
    ComposeChannel(&pen, model, ch, in->nowUs);
  }
  if (top < lines) {
    pen = PenAt(screen, top++, columns);
    ComposeStates(&pen, model, in->nowUs);
  }
  for (unsigned i = 0; i < in->noteCount && top < lines; ++i) {
    pen = PenAt(screen, top++, columns);
    pen.attr = in->noteMarked != nullptr && in->noteMarked[i] ? VIEW_CELL_REVERSE : 0;
    PenText(&pen, in->notes[i]);
    pen.attr = 0;
  }
  const ViewTable *t = in->table;
  if (top < lines) {
    pen = PenAt(screen, top, columns);
    if (ComposeTableState(&pen, t, in->nowUs))
      ++top;
  }
  // The key list and a followed row's trail have title lines of their own.
  bool keyList = t != nullptr && t->keyList;
  bool following = !keyList && t != nullptr && t->following;
  if (top < lines && !keyList && !following) {
    pen = PenAt(screen, top++, columns);
    ComposeHeads(&pen, t != nullptr && t->ascii);
  }
  // The prompt takes one line, or two with an error line, cut to the room left.
  unsigned prompt = in->prompt == nullptr ? 0 : in->promptError == nullptr ? 1 : 2;
  unsigned room = lines - top;
  prompt = prompt < room ? prompt : room;
  room -= prompt;
  // The key list takes the messages' room too.
  unsigned messages = keyList ? 0 : model->messageCount;
  // Messages get at most a quarter of the screen and at most MESSAGE_LINES: on 40 lines, the
  // smaller of 10 and 6, so 6.
  unsigned most = lines / 4 < MESSAGE_LINES ? lines / 4 : MESSAGE_LINES;
  messages = messages < most ? messages : most;
  // The table keeps at least one line while there is room.
  if (messages >= room)
    messages = room > 1 ? room - 1 : 0;
  if (keyList)
    ComposeKeyList(screen, in, columns, top, room - messages);
  else if (following)
    ComposeFollow(screen, t, columns, top, room - messages);
  else
    ComposeTable(screen, in, columns, top, room - messages);
  // The messages sit below the table part, directly above the prompt lines.
  ComposeMessages(screen, model, columns, top + room - messages, messages);
  if (prompt > 0)
    ComposePrompt(screen, in, columns, lines - prompt, lines);
}
