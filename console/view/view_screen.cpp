/*
 * Turns the composed cells of a terminal into as few ANSI bytes as it can. ViewScreenDraw clamps
 * the size and clears the screen when it is unknown or resized. It has ViewCompose fill next, then
 * SendLine compares next with shown line by line and writes cursor moves, SGR changes and
 * characters into the caller's buffer. Output tracks the write position and the SGR state, so
 * attributes go out only when they change. Each drawing ends at SGR 0, the state the next drawing
 * starts from. The Pen functions write cells into one line of next for the composer.
 */
#include "console/view/view_screen.h"

#include <cstring>

namespace {

// The bytes of one drawing, in the caller's buffer.
struct Output {
  char *at;
  char *end;
  uint8_t attr; // the SGR state the terminal is in
};

void Put(Output *o, const char *text, size_t length) {
  memcpy(o->at, text, length);
  o->at += length;
}

// Digits are gathered lowest first and written back in reverse, so 320 is held as "023" and sent
// as "320"; nothing is bounds-checked here, so callers must reserve the room.
void PutNumber(Output *o, unsigned value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    *o->at++ = digits[--n];
}

// "\x1b[<line>;<column>H", one-based.
void MoveTo(Output *o, unsigned line, unsigned column) {
  Put(o, "\x1b[", 2);
  PutNumber(o, line + 1);
  *o->at++ = ';';
  PutNumber(o, column + 1);
  *o->at++ = 'H';
}

void SetAttr(Output *o, uint8_t attr) {
  // Each change starts from SGR 0 and then adds bold and reverse, so no earlier attribute needs
  // undoing; bold plus reverse is the longest case, SGR_BYTES long.
  if (attr == o->attr)
    return;
  Put(o, "\x1b[0", 3);
  if (attr & VIEW_CELL_BOLD)
    Put(o, ";1", 2);
  if (attr & VIEW_CELL_REVERSE)
    Put(o, ";7", 2);
  *o->at++ = 'm';
  o->attr = attr;
}

constexpr size_t MOVE_BYTES = 12; // "\x1b[1088;320H"
constexpr size_t SGR_BYTES = 8;   // "\x1b[0;1;7m"
constexpr size_t RESET_BYTES = 4; // "\x1b[0m"
// The composer changes the attribute at most this often in a line (eight
// marked data bytes: sixteen), so that a whole drawing fits.
constexpr size_t LINE_ATTR_CHANGES = 17;
// The smallest buffer allowed holds the clearing sequence and the final reset, and also one cursor
// move, one attribute change, one cell and the reset, so every drawing makes some progress.
static_assert(VIEW_OUTPUT_MIN >= 16 + RESET_BYTES &&
                  VIEW_OUTPUT_MIN >= MOVE_BYTES + SGR_BYTES + 1 + RESET_BYTES,
              "a drawing always gets on");
static_assert(VIEW_OUTPUT_SIZE >= 16 + RESET_BYTES +
                                      VIEW_MAX_LINES * (MOVE_BYTES + VIEW_MAX_COLUMNS +
                                                        LINE_ATTR_CHANGES * SGR_BYTES),
              "a whole drawing fits");

bool SameCell(const ViewCell &a, const ViewCell &b) { return a.c == b.c && a.attr == b.attr; }

void Blank(ViewCell *cells, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    cells[i] = ViewCell{' ', 0};
}

// Sends the cells of the line that differ from what is shown, as far as
// they fit; false when not all did (the rest stays as shown, to be sent by
// the next drawing).
bool SendLine(ViewScreen *screen, unsigned y, Output *o) {
  // The two scans find the first and last differing cells, and the whole span between them is
  // sent, unchanged cells included. Sending starts only when a move, an attribute change and one
  // cell fit. After that each cell needs one byte, plus SGR_BYTES when its attribute differs from
  // the current one. Only the cells actually sent are copied into shown, so the rest still differ
  // and go out with the next drawing.
  ViewCell *next = screen->next[y];
  ViewCell *shown = screen->shown[y];
  unsigned first = 0, last = screen->columns;
  while (first < screen->columns && SameCell(next[first], shown[first]))
    ++first;
  if (first == screen->columns)
    return true;
  // The forward scan found a differing cell, so this backward scan stops at first at the latest
  // and never runs below column zero.
  while (SameCell(next[last - 1], shown[last - 1]))
    --last;
  if (static_cast<size_t>(o->end - o->at) < MOVE_BYTES + SGR_BYTES + 1)
    return false;
  MoveTo(o, y, first);
  unsigned x = first;
  for (; x < last; ++x) {
    size_t need = 1 + (next[x].attr != o->attr ? SGR_BYTES : 0);
    if (static_cast<size_t>(o->end - o->at) < need)
      break;
    SetAttr(o, next[x].attr);
    *o->at++ = next[x].c;
  }
  memcpy(shown + first, next + first, (x - first) * sizeof *next);
  return x == last;
}

} // namespace

void ViewScreenReset(ViewScreen *screen) {
  // Zeroing the sizes along with known makes the next ViewScreenDraw take its clearing path,
  // whatever size it is given.
  screen->known = false;
  screen->columns = 0;
  screen->lines = 0;
}

bool ViewScreenDue(const ViewScreen *screen, int64_t nowUs) {
  // Always due before the first drawing; after a drawing at 1000000 it is due again from 1100000
  // on.
  return !screen->known || nowUs - screen->drawnUs >= VIEW_REDRAW_US;
}

int64_t ViewScreenNextUs(const ViewScreen *screen) {
  // INT64_MIN while unknown means any time is already past, so a drawing is due at once.
  return screen->known ? screen->drawnUs + VIEW_REDRAW_US : INT64_MIN;
}

size_t ViewScreenDraw(ViewScreen *screen, const ViewScreenInput *input, char *out, size_t size) {
  unsigned columns = input->columns < VIEW_MAX_COLUMNS ? input->columns : VIEW_MAX_COLUMNS;
  unsigned lines = input->lines < VIEW_MAX_LINES ? input->lines : VIEW_MAX_LINES;
  // An 80-column terminal gives 79 usable columns; a terminal reported as 0 columns stays at 0.
  columns = columns > 0 ? columns - 1 : 0; // the last column stays empty
  Output o{out, out + size, 0};
  bool clear = !screen->known || columns != screen->columns || lines != screen->lines;
  if (clear) {
    static const char CLEAR[] = "\x1b[0m\x1b[H\x1b[2J";
    // With too small a buffer nothing is written and known stays false, so the next call tries the
    // clear again.
    if (size < VIEW_OUTPUT_MIN)
      return 0;
    Put(&o, CLEAR, sizeof CLEAR - 1);
    screen->known = true;
    screen->columns = columns;
    screen->lines = lines;
    // After the clear the terminal shows blanks, so shown is set to blanks and only cells that are
    // not blank get sent.
    for (unsigned y = 0; y < lines; ++y)
      Blank(screen->shown[y], columns);
  }
  // Stamped even when nothing turns out to change, so ViewScreenDue counts from this call.
  screen->drawnUs = input->nowUs;
  if (columns == 0 || lines == 0)
    return static_cast<size_t>(o.at - out);
  for (unsigned y = 0; y < lines; ++y)
    Blank(screen->next[y], columns);
  ViewCompose(screen, input, columns, lines);
  // Holding back RESET_BYTES keeps the final SetAttr(0) inside the buffer however full the lines
  // get; when no line differs, o.attr never leaves 0, nothing is written and 0 is returned.
  o.end -= RESET_BYTES; // room for the final reset
  // Stops at the first line that did not fit whole; that line's rest and the lines below wait for
  // the next drawing.
  for (unsigned y = 0; y < lines; ++y)
    if (!SendLine(screen, y, &o))
      break;
  o.end += RESET_BYTES;
  SetAttr(&o, 0);
  return static_cast<size_t>(o.at - out);
}

void PenChars(ViewPen *pen, const char *text, size_t length) {
  // Characters past width are dropped and x stays at width.
  for (size_t i = 0; i < length && pen->x < pen->width; ++i)
    pen->cells[pen->x++] = ViewCell{text[i], pen->attr};
}

void PenText(ViewPen *pen, const char *text) { PenChars(pen, text, strlen(text)); }

void PenTo(ViewPen *pen, unsigned column) {
  // Never moves back: a column at or left of x writes nothing.
  while (pen->x < column && pen->x < pen->width)
    pen->cells[pen->x++] = ViewCell{' ', pen->attr};
}

// Each pass tries the value at the current scale. If the digits plus the suffix exceed width, the
// value is divided by 1000 and the next suffix is used, stopping at 'E' whatever the width. For
// example, 1234567 in width 5: seven digits do not fit, but 1234 plus 'k' is five, giving "1234k".
// 1234 in width 6 gives "  1234". Division truncates, so 1999 in width 3 becomes " 1k".
void PenCount(ViewPen *pen, uint64_t value, unsigned width) {
  static const char SUFFIXES[] = " kMGTPE";
  unsigned scale = 0;
  char text[24];
  for (;;) {
    int n = 0;
    uint64_t v = value;
    char digits[24];
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    int length = n + (scale > 0 ? 1 : 0);
    if (length <= static_cast<int>(width) || scale == sizeof SUFFIXES - 2) {
      int k = 0;
      while (n > 0)
        text[k++] = digits[--n];
      if (scale > 0)
        text[k++] = SUFFIXES[scale];
      PenTo(pen, pen->x + (length < static_cast<int>(width) ? width - length : 0));
      PenChars(pen, text, static_cast<size_t>(k));
      return;
    }
    value /= 1000;
    ++scale;
  }
}
