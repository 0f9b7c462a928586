// Key decoding for terminals that send ECMA-48 / VT100-style sequences (the
// Linux console, xterm and its kin): cursor keys, Home/End, Ins/Del,
// PgUp/PgDn and F1-F12, with or without modifiers, each as its code pair.
#include "platform/posix/key_decoder.h"

#include "platform/keys.h"

namespace {

struct Decoding {
  const KeyByteSource &source;
  int *codes;
  int count;
};

int Next(Decoding &d, int waitMs) { return d.source.next(d.source.context, waitMs); }

// The next byte, waiting no later than the deadline.
int NextBy(Decoding &d, int64_t deadline) {
  int64_t left = deadline - d.source.nowMs(d.source.context);
  return Next(d, left > 0 ? static_cast<int>(left) : 0);
}

void Unget(Decoding &d) { d.source.unget(d.source.context); }

void Key(Decoding &d, int code) { d.codes[d.count++] = code; }

void Extended(Decoding &d, int prefix, int code) {
  Key(d, prefix);
  Key(d, code);
}

// Keys ending in a letter: CSI (with an optional "1;modifier" parameter) and SS3.
void LetterKey(Decoding &d, int final) {
  switch (final) {
  case 'A': Extended(d, KEY_EXTENDED, 72); break;
  case 'B': Extended(d, KEY_EXTENDED, 80); break;
  case 'C': Extended(d, KEY_EXTENDED, 77); break;
  case 'D': Extended(d, KEY_EXTENDED, 75); break;
  case 'H': Extended(d, KEY_EXTENDED, 71); break;
  case 'F': Extended(d, KEY_EXTENDED, 79); break;
  case 'P': Extended(d, KEY_FUNCTION, 59); break;
  case 'Q': Extended(d, KEY_FUNCTION, 60); break;
  case 'R': Extended(d, KEY_FUNCTION, 61); break;
  case 'S': Extended(d, KEY_FUNCTION, 62); break;
  default: break;
  }
}

// Keys of the form CSI n ~.
void TildeKey(Decoding &d, int number) {
  if (number >= 11 && number <= 15)
    Extended(d, KEY_FUNCTION, 59 + number - 11);
  else if (number >= 17 && number <= 21)
    Extended(d, KEY_FUNCTION, 64 + number - 17);
  switch (number) {
  case 1: case 7: Extended(d, KEY_EXTENDED, 71); break;
  case 4: case 8: Extended(d, KEY_EXTENDED, 79); break;
  case 2: Extended(d, KEY_EXTENDED, 82); break;
  case 3: Extended(d, KEY_EXTENDED, 83); break;
  case 5: Extended(d, KEY_EXTENDED, 73); break;
  case 6: Extended(d, KEY_EXTENDED, 81); break;
  case 23: Extended(d, KEY_EXTENDED, 133); break;
  case 24: Extended(d, KEY_EXTENDED, 134); break;
  default: break;
  }
}

// The rest of a control sequence after ESC [ or ESC O: parameter bytes,
// intermediate bytes and a final byte. The whole sequence is consumed, and a
// known key delivered. A byte that cannot belong to the sequence ends it and
// is left for the next key; a sequence not ended by the deadline is dropped.
void Sequence(Decoding &d, bool ss3, int64_t deadline) {
  int number = -1;        // the first parameter, -1 when absent
  bool plain = true;      // digits and ';' only, no intermediates
  bool firstDone = false;
  for (;;) {
    int byte = NextBy(d, deadline);
    if (byte < 0)
      return;  // cut short: nothing
    if (byte >= 0x30 && byte <= 0x3F) {
      if (byte >= '0' && byte <= '9' && !firstDone) {
        if (number < 0)
          number = 0;
        if (number < 1000)
          number = number * 10 + (byte - '0');
      } else if (byte == ';') {
        firstDone = true;
      } else if (byte > '9') {
        plain = false;  // private parameters ("?", "<", ...)
      }
    } else if (byte >= 0x20 && byte <= 0x2F) {
      plain = false;
    } else if (byte >= 0x40 && byte <= 0x7E) {
      if (!plain)
        return;
      if (byte == '~') {
        if (!ss3)
          TildeKey(d, number);
      } else if (ss3 || number <= 1) {  // CSI: no parameter, or 1 with a modifier
        LetterKey(d, byte);
      }
      return;
    } else {
      Unget(d);
      return;
    }
  }
}

// What follows an Esc from a terminal.
void AfterEscape(Decoding &d) {
  int next = Next(d, KEY_ESCAPE_WAIT_MS);
  if (next < 0) {
    Key(d, KEY_ESC);  // a lone Esc
    return;
  }
  if (next != '[' && next != 'O') {
    // Esc with another key (Alt+key, or Esc pressed twice): Esc, then that key.
    Unget(d);
    Key(d, KEY_ESC);
    return;
  }
  // A sequence has begun: its rest may come late, but never as keys.
  int64_t deadline = d.source.nowMs(d.source.context) + KEY_SEQUENCE_LIMIT_MS;
  int third = NextBy(d, deadline);
  if (third < 0)
    return;  // cut short: dropped
  if (next == '[' && third == '[') {  // Linux console F1..F5: ESC [ [ A..E
    int final = NextBy(d, deadline);
    if (final >= 'A' && final <= 'E')
      Extended(d, KEY_FUNCTION, 59 + final - 'A');
    else if (final >= 0 && !(final >= 0x40 && final <= 0x7E))
      Unget(d);
    return;
  }
  Unget(d);
  Sequence(d, next == 'O', deadline);
}

} // namespace

int DecodeKey(const KeyByteSource &source, bool terminal, int firstWaitMs, int codes[2]) {
  Decoding d{source, codes, 0};
  int byte = Next(d, firstWaitMs);
  if (byte == KEY_SOURCE_END)
    Key(d, KEY_ESC);
  else if (byte >= 0 && (!terminal || byte != KEY_ESC))
    Key(d, byte);
  else if (byte >= 0)
    AfterEscape(d);
  return d.count;
}
