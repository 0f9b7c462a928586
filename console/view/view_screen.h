// The live table drawn on a terminal: the model (view_model.h) made into
// plain ANSI/VT text in a buffer of the caller's, which writes it to
// standard output (platform/output.h) and flushes.
//
// Layout, top down: a title line with the keys' help; one line per channel
// (state, frames per second both ways, bus load, losses); a line with each
// channel's time since its last state change and its count of bus offs; the
// caller's notes, a line each, those marked in reverse video; when the table
// (view_table.h) is frozen, ordered other than by id, hiding or filtering
// rows, a line that says so ("frozen" in reverse video); the column heads;
// the table, a row per identifier, and when not every row fits, a last line
// "+N more ids"; the newest messages, newest last; at the bottom the prompt
// and its error line when given. The last column of the terminal is never
// written, so that no line wraps on any console. Lines and fields that do not
// fit are cut. The table's columns:
//
//   ch   id       len  data                        count   period rate/s    age
//   RX0  123      [8]  DE AD BE EF 01 02 03 04      1234   10.0ms    100   0.1s
//
// and with the ASCII column, narrower figures, so that a row fits 80 columns:
//
//   ch   id       len  data                    ascii     count  period rate/s   age
//   RX0  123      [8]  48 65 6C 6C 6F 00 01 02 Hello...   1234  10.0ms    100  0.1s
//
// "RX"/"TX": whether the row's last frame was received or sent. The id in hex
// as candump writes it (3 or 8 digits), "remote request" for a remote frame,
// data bytes changed in the last second in reverse video. Numbers too wide
// for their column are written in thousands ("k"), millions ("M") and on.
// Periods and ages are cut, not rounded, to the digits shown. The chosen row
// is in bold with a '>' before its id; the table scrolls to keep it in view.
// While a row is followed, its trail (ViewFollowLine) takes the place of the
// heads and the rows, under a title line; while the key list is asked for,
// the caller's lines do.
//
// Only what changed since the previous drawing is sent: the screen keeps the
// cells it last sent, and each drawing sends, per line that differs, the
// cursor move and the cells from the first to the last that differ, with
// SGR 1 (bold) and 7 (reverse) where needed and SGR 0 at the end. A drawing
// after ViewScreenReset, or at another size, first clears the whole screen.
// A whole drawing fits in VIEW_OUTPUT_SIZE; with a smaller buffer (at least
// VIEW_OUTPUT_MIN) the cells that do not fit are left for the next drawing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/view/view_model.h"
#include "console/view/view_table.h"

constexpr unsigned VIEW_MAX_COLUMNS = 320;
// Every row the model holds fits, with the header, the messages and the
// prompt: a terminal of any height the table can fill is used whole.
constexpr unsigned VIEW_MAX_LINES = VIEW_ROWS + 64;
constexpr size_t VIEW_OUTPUT_SIZE = 512 * 1024;
constexpr size_t VIEW_OUTPUT_MIN = 32;
// Drawings are at least this far apart (10 a second at most).
constexpr int64_t VIEW_REDRAW_US = 100000;

constexpr uint8_t VIEW_CELL_BOLD = 1;
constexpr uint8_t VIEW_CELL_REVERSE = 2;

struct ViewCell {
  char c;
  uint8_t attr;
};

struct ViewScreen {
  bool known;              // shown holds what the terminal shows
  unsigned columns, lines; // of shown
  int64_t drawnUs;         // the last drawing's time
  unsigned tableTop;       // the first row drawn, while the table scrolls
  unsigned tableRows;      // the rows the last drawing had room for
  ViewCell shown[VIEW_MAX_LINES][VIEW_MAX_COLUMNS];
  ViewCell next[VIEW_MAX_LINES][VIEW_MAX_COLUMNS];
};

struct ViewScreenInput {
  const ViewModel *model;
  unsigned columns, lines; // the terminal's size
  int64_t nowUs;           // on the model's clock
  const char *keys;        // the title line's help on the keys
  const char *prompt;      // the prompt line; null: none
  unsigned promptCursor;   // the prompt's cursor column, shown in reverse video
  const char *promptError; // the line under the prompt; null: none
  const char *const *notes; // header lines under the channels' (periodic sends)
  unsigned noteCount;
  const bool *noteMarked = nullptr; // per note: in reverse video (a send that stalled)
  // What the table shows, updated for this drawing (ViewTableUpdate); null:
  // every row of the model by id.
  const ViewTable *table = nullptr;
  const char *const *keyList = nullptr; // in place of the rows while table->keyList
  unsigned keyListCount = 0;
};

// What the terminal shows is unknown (a new screen, a resize, a return from
// the line stream or from a stop): the next drawing clears and draws all.
void ViewScreenReset(ViewScreen *screen);

// Whether a drawing is due at nowUs: the first one, or VIEW_REDRAW_US after
// the last one. ViewScreenNextUs: when the next one is due.
bool ViewScreenDue(const ViewScreen *screen, int64_t nowUs);
int64_t ViewScreenNextUs(const ViewScreen *screen);

// Draws the input into out (size bytes) and returns the number of bytes;
// 0 when nothing changed. Terminals larger than VIEW_MAX_COLUMNS x
// VIEW_MAX_LINES (taller than any table) are drawn in that much of their top
// left.
size_t ViewScreenDraw(ViewScreen *screen, const ViewScreenInput *input, char *out, size_t size);

// ---- for the drawing's own parts ----

// Writing cells of one line from a column on: what passes the line's width
// is dropped.
struct ViewPen {
  ViewCell *cells;
  unsigned width;
  unsigned x;
  uint8_t attr;
};

void PenText(ViewPen *pen, const char *text);
void PenChars(ViewPen *pen, const char *text, size_t length);
// Blanks up to the column.
void PenTo(ViewPen *pen, unsigned column);
// A number right-aligned in width columns, in k/M/G/... when too wide.
void PenCount(ViewPen *pen, uint64_t value, unsigned width);

// Fills screen->next (lines x columns usable cells) from the input.
void ViewCompose(ViewScreen *screen, const ViewScreenInput *input, unsigned columns,
                 unsigned lines);
