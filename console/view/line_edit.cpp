/*
 * Turns key codes into edits of one prompt line held in a LineEdit, with a ring of past entries to
 * browse. LineEditKey is the entry point. A pending extended prefix sends the next code to
 * ExtendedKey. Enter copies text into entry, Remember pushes it onto the ring, and LineEditOpen
 * then empties the line. Up and Down go through Browse, which saves the typed line in draft when
 * it first leaves browsing 0. LineEditReset must run first, because it sets historyNewest and
 * prefix to the values the ring arithmetic and the prefix check rely on; LineEditShow only reads.
 */
#include "console/view/line_edit.h"

#include <cstring>

#include "platform/keys.h"

namespace {

constexpr int KEY_UP = 72, KEY_DOWN = 80, KEY_LEFT = 75, KEY_RIGHT = 77;
constexpr int KEY_HOME = 71, KEY_END = 79, KEY_DEL = 83;
constexpr int KEY_BACKSPACE = 8, KEY_DELETE_CHAR = 127, KEY_ENTER = 13, KEY_NEWLINE = 10;

// Copies a zero-terminated text into a field of size bytes, cut to fit.
void CopyCut(char *to, size_t size, const char *from) {
  // Every caller here passes an array's sizeof, so size is at least 1 and size - 1 cannot wrap;
  // for example, "abcdef" into 4 bytes keeps "abc" and the zero.
  size_t length = strlen(from);
  if (length >= size)
    length = size - 1;
  memcpy(to, from, length);
  to[length] = '\0';
}

void SetLine(LineEdit *edit, const char *text) {
  CopyCut(edit->text, sizeof edit->text, text);
  edit->length = static_cast<unsigned>(strlen(edit->text));
  edit->cursor = edit->length;
}

// Counts back k - 1 slots from historyNewest, adding LINE_EDIT_HISTORY first so the unsigned sum
// never goes below zero: with historyNewest 2 and k 4, (2 + 20 - 3) % 20 = 19. Callers keep k
// between 1 and historyCount.
const char *HistoryAt(const LineEdit *edit, unsigned k) { // k >= 1: k-th newest
  return edit->history[(edit->historyNewest + LINE_EDIT_HISTORY - (k - 1)) % LINE_EDIT_HISTORY];
}

void Remember(LineEdit *edit, const char *entry) {
  // An entry equal to the newest stored one is not stored again, so repeating a command does not
  // fill the ring with copies.
  if (edit->historyCount > 0 && strcmp(HistoryAt(edit, 1), entry) == 0)
    return;
  // historyNewest starts at LINE_EDIT_HISTORY - 1 after LineEditReset, so the first entry lands in
  // slot 0. Once the ring is full, the oldest slot is overwritten and historyCount stays at
  // LINE_EDIT_HISTORY.
  edit->historyNewest = (edit->historyNewest + 1) % LINE_EDIT_HISTORY;
  CopyCut(edit->history[edit->historyNewest], sizeof edit->history[0], entry);
  if (edit->historyCount < LINE_EDIT_HISTORY)
    ++edit->historyCount;
}

void Browse(LineEdit *edit, unsigned k) {
  // Up past the oldest kept entry, or a move to the current position, does nothing; k 0 means back
  // to the typed line.
  if (k > edit->historyCount || k == edit->browsing)
    return;
  // The draft is saved only when leaving the typed line, so it survives moves between entries.
  // Edits made to a recalled entry are lost on the next move, because SetLine replaces text.
  if (edit->browsing == 0)
    CopyCut(edit->draft, sizeof edit->draft, edit->text);
  edit->browsing = k;
  SetLine(edit, k == 0 ? edit->draft : HistoryAt(edit, k));
}

void Insert(LineEdit *edit, char c) {
  // text has LINE_EDIT_CHARS + 1 bytes, so a full line refuses more characters. The move covers
  // length - cursor + 1 bytes, which includes the terminating zero.
  if (edit->length >= LINE_EDIT_CHARS)
    return;
  memmove(edit->text + edit->cursor + 1, edit->text + edit->cursor,
          edit->length - edit->cursor + 1);
  edit->text[edit->cursor++] = c;
  ++edit->length;
}

// Deletes the character at position at (< length).
void Delete(LineEdit *edit, unsigned at) {
  // Moving length - at bytes shifts the tail and its terminating zero down by one.
  memmove(edit->text + at, edit->text + at + 1, edit->length - at);
  --edit->length;
}

void ExtendedKey(LineEdit *edit, int code) {
  switch (code) {
  case KEY_UP:
    Browse(edit, edit->browsing + 1);
    break;
  case KEY_DOWN:
    if (edit->browsing > 0)
      Browse(edit, edit->browsing - 1);
    break;
  case KEY_LEFT:
    if (edit->cursor > 0)
      --edit->cursor;
    break;
  case KEY_RIGHT:
    if (edit->cursor < edit->length)
      ++edit->cursor;
    break;
  case KEY_HOME:
    edit->cursor = 0;
    break;
  case KEY_END:
    edit->cursor = edit->length;
    break;
  case KEY_DEL:
    if (edit->cursor < edit->length)
      Delete(edit, edit->cursor);
    break;
  default:
    break;
  }
}

// An empty line cancels instead of storing an empty entry. entry is filled before LineEditOpen
// clears text, and it stays there for LineEditRefuse to bring back.
LineEditResult Enter(LineEdit *edit) {
  if (edit->length == 0)
    return LINE_CANCELLED;
  CopyCut(edit->entry, sizeof edit->entry, edit->text);
  Remember(edit, edit->entry);
  LineEditOpen(edit);
  return LINE_ENTERED;
}

} // namespace

void LineEditReset(LineEdit *edit, const char *prompt) {
  // Zeroing the whole struct empties text, history, draft and reason; prefix -1 means no extended
  // key is pending.
  memset(edit, 0, sizeof *edit);
  CopyCut(edit->prompt, sizeof edit->prompt, prompt);
  edit->historyNewest = LINE_EDIT_HISTORY - 1;
  edit->prefix = -1;
}

void LineEditOpen(LineEdit *edit) {
  SetLine(edit, "");
  edit->draft[0] = '\0';
  edit->browsing = 0;
  edit->prefix = -1;
  edit->reason[0] = '\0';
}

LineEditResult LineEditKey(LineEdit *edit, int code) {
  edit->reason[0] = '\0';
  if (edit->prefix >= 0) {
    // The arrows and the keys above them come after either prefix (0 from
    // the keypad); function keys do nothing.
    edit->prefix = -1;
    ExtendedKey(edit, code);
    return LINE_EDITING;
  }
  switch (code) {
  case KEY_EXTENDED:
  case KEY_FUNCTION:
    // The prefix code itself is never read again; prefix >= 0 only marks the next code as an
    // extended key's second code.
    edit->prefix = code;
    return LINE_EDITING;
  case KEY_ESC:
    LineEditOpen(edit);
    return LINE_CANCELLED;
  case KEY_ENTER:
  case KEY_NEWLINE:
    return Enter(edit);
  case KEY_BACKSPACE:
  case KEY_DELETE_CHAR:
    // Backspace moves the cursor back first, then deletes the character now under it.
    if (edit->cursor > 0)
      Delete(edit, --edit->cursor);
    return LINE_EDITING;
  default:
    // Only codes 0x20 to 0x7E are inserted; other control codes are ignored.
    if (code >= 0x20 && code < 0x7F)
      Insert(edit, static_cast<char>(code));
    return LINE_EDITING;
  }
}

void LineEditRefuse(LineEdit *edit, const char *reason) {
  // The refused line comes back with the cursor at its end, and browsing 0 makes Up start again
  // from the newest entry.
  SetLine(edit, edit->entry);
  edit->browsing = 0;
  CopyCut(edit->reason, sizeof edit->reason, reason);
}

size_t LineEditShow(const LineEdit *edit, char *out, size_t size, unsigned *cursor) {
  if (size == 0)
    return 0;
  // Copies as much of the prompt and then the text as fits in size - 1 bytes: a 6-character
  // prompt, 10 characters of text and size 12 give length 11, that is 6 prompt bytes and 5 text
  // bytes. *cursor is not cut to size, so it can lie past the returned length.
  size_t prompt = strlen(edit->prompt);
  size_t length = prompt + edit->length;
  if (length >= size)
    length = size - 1;
  size_t fromPrompt = prompt < length ? prompt : length;
  memcpy(out, edit->prompt, fromPrompt);
  memcpy(out + fromPrompt, edit->text, length - fromPrompt);
  out[length] = '\0';
  *cursor = static_cast<unsigned>(prompt + edit->cursor);
  return length;
}
