// What goes where on the screen: the cells of one drawing, composed from the
// model (view_screen.h has the layout).
#include "console/view/view_screen.h"

#include <cstdio>
#include <cstring>

namespace {

// Column starts of the table.
constexpr unsigned COL_ID = 5;
constexpr unsigned COL_LEN = 14;
constexpr unsigned COL_DATA = 19;
constexpr unsigned COL_COUNT = 43;  // right-aligned fields: their start
constexpr unsigned COUNT_WIDTH = 9;
constexpr unsigned PERIOD_WIDTH = 9;
constexpr unsigned RATE_WIDTH = 7;
constexpr unsigned AGE_WIDTH = 7;
// The message area takes at most this many lines, and at most a quarter of
// the screen.
constexpr unsigned MESSAGE_LINES = 6;

ViewPen PenAt(ViewScreen *screen, unsigned y, unsigned columns) {
  return ViewPen{screen->next[y], columns, 0, 0};
}

void PenFormat(ViewPen *pen, const char *format, unsigned a, unsigned b) {
  char text[32];
  int n = snprintf(text, sizeof text, format, a, b);
  PenChars(pen, text, n > 0 ? static_cast<size_t>(n) : 0);
}

// Right-aligned in width columns.
void PenRight(ViewPen *pen, const char *text, unsigned width) {
  size_t length = strlen(text);
  PenTo(pen, pen->x + (length < width ? width - static_cast<unsigned>(length) : 0));
  PenText(pen, text);
}

// "12.345ms", "123.4ms", "12.34s", "1234s": cut, not rounded.
void PenDuration(ViewPen *pen, int64_t us, unsigned width) {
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
void PenAge(ViewPen *pen, int64_t us, unsigned width) {
  char text[32];
  if (us < 0)
    us = 0;
  if (us < 100000000)
    snprintf(text, sizeof text, "%u.%us", unsigned(us / 1000000), unsigned(us % 1000000 / 100000));
  else
    snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(us / 1000000));
  PenRight(pen, text, width);
}

void PenHexByte(ViewPen *pen, uint8_t value) {
  static const char DIGITS[] = "0123456789ABCDEF";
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
  static const char *const STATES[] = {"off", "on", "warning", "bus off"};
  const ViewChannel *c = &model->channel[ch];
  ViewChannelState state = ViewStateOf(c);
  PenFormat(pen, "ch%u ", ch, 0);
  pen->attr = state == VIEW_WARNING || state == VIEW_BUS_OFF ? VIEW_CELL_REVERSE : 0;
  PenText(pen, STATES[state]);
  pen->attr = 0;
  PenTo(pen, 12);
  PenText(pen, "rx ");
  PenCount(pen, ViewWindowSum(&c->rx, now), 5);
  PenText(pen, "/s tx ");
  PenCount(pen, ViewWindowSum(&c->tx, now), 5);
  PenText(pen, "/s load ");
  char text[128];
  if (c->bitrate == 0) {
    PenRight(pen, "-", 6);
  } else {
    uint32_t load = ViewLoadTenths(c, now);
    snprintf(text, sizeof text, "%u.%u%%", load / 10, load % 10);
    PenRight(pen, text, 6);
  }
  PenText(pen, " ");
  uint64_t driver = ViewDriverFrames(c);
  pen->attr = c->queueLost + c->overflows + driver > 0 ? VIEW_CELL_BOLD : 0;
  snprintf(text, sizeof text, "lost: queue %llu overflow %llu driver %llu%s",
           static_cast<unsigned long long>(c->queueLost),
           static_cast<unsigned long long>(c->overflows), static_cast<unsigned long long>(driver),
           c->overflowUncounted ? "+" : "");
  PenText(pen, text);
  pen->attr = 0;
}

void ComposeHeads(ViewPen *pen) {
  pen->attr = VIEW_CELL_BOLD;
  PenText(pen, "ch");
  PenTo(pen, COL_ID);
  PenText(pen, "id");
  PenTo(pen, COL_LEN);
  PenText(pen, "len");
  PenTo(pen, COL_DATA);
  PenText(pen, "data");
  PenTo(pen, COL_COUNT);
  PenRight(pen, "count", COUNT_WIDTH);
  PenRight(pen, "period", PERIOD_WIDTH);
  PenRight(pen, "rate/s", RATE_WIDTH);
  PenRight(pen, "age", AGE_WIDTH);
  pen->attr = 0;
}

void ComposeRow(ViewPen *pen, const ViewRow *row, int64_t now) {
  PenFormat(pen, row->sent ? "TX%u" : "RX%u", row->channel, 0);
  PenTo(pen, COL_ID);
  PenFormat(pen, row->extended ? "%08X" : "%03X", row->id, 0);
  PenTo(pen, COL_LEN);
  PenFormat(pen, "[%u]", row->dlc, 0);
  PenTo(pen, COL_DATA);
  if (row->remote) {
    PenText(pen, "remote request");
  } else {
    unsigned length = row->dlc > FRAME_DATA_WIDTH ? FRAME_DATA_WIDTH : row->dlc;
    for (unsigned i = 0; i < length; ++i) {
      if (i > 0)
        PenText(pen, " ");
      pen->attr = ViewByteChanged(row, i, now) ? VIEW_CELL_REVERSE : 0;
      PenHexByte(pen, row->data[i]);
      pen->attr = 0;
    }
  }
  PenTo(pen, COL_COUNT);
  PenCount(pen, row->count, COUNT_WIDTH);
  PenDuration(pen, row->periodUs, PERIOD_WIDTH);
  PenCount(pen, ViewWindowSum(&row->frames, now), RATE_WIDTH);
  PenAge(pen, now - row->lastUs, AGE_WIDTH);
}

// The table in lines [top, top + count): its rows, and in its last line what
// did not fit.
void ComposeTable(ViewScreen *screen, const ViewScreenInput *in, unsigned columns, unsigned top,
                  unsigned count) {
  const ViewModel *model = in->model;
  bool full = model->unstoredFrames > 0;
  unsigned shown = model->rowCount;
  if (shown > count || full)
    shown = count > 0 ? count - 1 : 0;
  if (shown > model->rowCount)
    shown = model->rowCount;
  for (unsigned i = 0; i < shown; ++i) {
    ViewPen pen = PenAt(screen, top + i, columns);
    ComposeRow(&pen, ViewRowAt(model, i), in->nowUs);
  }
  if (count == 0 || (shown == model->rowCount && !full))
    return;
  ViewPen pen = PenAt(screen, top + shown, columns);
  char text[96];
  if (shown < model->rowCount) {
    snprintf(text, sizeof text, "+%u more ids  ", model->rowCount - shown);
    PenText(&pen, text);
  }
  if (full) {
    snprintf(text, sizeof text, "table full: %llu frames of further ids not shown",
             static_cast<unsigned long long>(model->unstoredFrames));
    PenText(&pen, text);
  }
}

void ComposeMessages(ViewScreen *screen, const ViewModel *model, unsigned columns, unsigned top,
                     unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const ViewMessage *m = ViewMessageAt(model, count - 1 - i);
    ViewPen pen = PenAt(screen, top + i, columns);
    PenText(&pen, m->text);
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
  if (in->promptCursor < columns)
    screen->next[y][in->promptCursor].attr = VIEW_CELL_REVERSE;
  if (in->promptError != nullptr && y + 1 < lines) {
    ViewPen error = PenAt(screen, y + 1, columns);
    error.attr = VIEW_CELL_BOLD;
    PenText(&error, in->promptError);
  }
}

} // namespace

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
  for (unsigned i = 0; i < in->noteCount && top < lines; ++i) {
    pen = PenAt(screen, top++, columns);
    pen.attr = in->noteMarked != nullptr && in->noteMarked[i] ? VIEW_CELL_REVERSE : 0;
    PenText(&pen, in->notes[i]);
    pen.attr = 0;
  }
  if (top < lines) {
    pen = PenAt(screen, top++, columns);
    ComposeHeads(&pen);
  }
  unsigned prompt = in->prompt == nullptr ? 0 : in->promptError == nullptr ? 1 : 2;
  unsigned room = lines - top;
  prompt = prompt < room ? prompt : room;
  room -= prompt;
  unsigned messages = model->messageCount;
  unsigned most = lines / 4 < MESSAGE_LINES ? lines / 4 : MESSAGE_LINES;
  messages = messages < most ? messages : most;
  // The table keeps at least one line while there is room.
  if (messages >= room)
    messages = room > 1 ? room - 1 : 0;
  ComposeTable(screen, in, columns, top, room - messages);
  ComposeMessages(screen, model, columns, top + room - messages, messages);
  if (prompt > 0)
    ComposePrompt(screen, in, columns, lines - prompt, lines);
}
