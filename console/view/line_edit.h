// A one-line editor for a prompt (the view's "send> "): key codes in, as
// platform/keys.h delivers them, the line to show and, at Enter, the entry
// out. No output and no key reading of its own.
//
// Keys: a printable character (32-126) goes in at the cursor while the line
// has room; Backspace (8 or 127) deletes before the cursor, Del after it;
// Left, Right, Home and End move the cursor; Up and Down go through the
// last LINE_EDIT_HISTORY entries (Down past the newest brings back the line
// that was being typed; edits of an entry brought back are kept only if it is
// entered); Enter (13 or 10) ends the entry, Esc (27) cancels. Extended
// keys are two codes, 0xE0 or 0 and the key's: the keys above after either
// prefix. Every other key is ignored, extended ones whole.
//
// An entry refused by its reader (LineEditRefuse) stays on the prompt to be
// mended, its reason shown under it until the next key.
#pragma once
#include <cstddef>

// The longest entry: a --send value.
constexpr unsigned LINE_EDIT_CHARS = 63;
constexpr unsigned LINE_EDIT_HISTORY = 20;
constexpr unsigned LINE_EDIT_PROMPT_CHARS = 15;
constexpr unsigned LINE_EDIT_REASON_CHARS = 159;

enum LineEditResult { LINE_EDITING, LINE_ENTERED, LINE_CANCELLED };

struct LineEdit {
  char prompt[LINE_EDIT_PROMPT_CHARS + 1];
  char text[LINE_EDIT_CHARS + 1];
  unsigned length, cursor;
  char entry[LINE_EDIT_CHARS + 1]; // the last entry, after LINE_ENTERED
  char history[LINE_EDIT_HISTORY][LINE_EDIT_CHARS + 1]; // a ring
  unsigned historyCount, historyNewest;
  unsigned browsing; // 0: the line being typed; k: the k-th newest entry
  char draft[LINE_EDIT_CHARS + 1]; // the line being typed, while browsing
  int prefix;        // the first code of an extended key, or -1
  char reason[LINE_EDIT_REASON_CHARS + 1]; // "" when none
};

// Empties everything, the history too; the prompt is cut to its size.
void LineEditReset(LineEdit *edit, const char *prompt);

// Opens the prompt with an empty line; the history stays.
void LineEditOpen(LineEdit *edit);

// One key code. LINE_ENTERED: edit->entry holds the line (never empty: Enter
// on an empty line cancels), which went into the history, and the line is
// empty again.
LineEditResult LineEditKey(LineEdit *edit, int code);

// The entry was refused: it comes back on the line, with the reason under it.
void LineEditRefuse(LineEdit *edit, const char *reason);

// The prompt and the line ("send> 0:123#DEADBEEF") into out (size bytes,
// zero-terminated, cut to fit); the cursor's column in *cursor.
size_t LineEditShow(const LineEdit *edit, char *out, size_t size, unsigned *cursor);
