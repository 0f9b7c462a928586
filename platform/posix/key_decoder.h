// Turns the bytes a terminal sends into the key codes of platform/keys.h.
// The decoder keeps no state: it reads from a byte source, which also
// tells the time, so that a test can feed it bytes with pauses between them.
#pragma once
#include <cstdint>

constexpr int KEY_SOURCE_NONE = -1; // no byte came in time
constexpr int KEY_SOURCE_END = -2;  // the input has ended (or failed)

struct KeyByteSource {
  // The next byte (0 to 255), waiting up to waitMs for it (-1: for ever), or
  // KEY_SOURCE_NONE / KEY_SOURCE_END.
  int (*next)(void *context, int waitMs);
  // Gives back the byte next has just returned, to be returned again.
  void (*unget)(void *context);
  // Milliseconds on a clock that never steps.
  int64_t (*nowMs)(void *context);
  void *context;
};

// How long the byte after an Esc may take to arrive for the two to be one
// key; a longer pause makes the Esc a key of its own.
constexpr int KEY_ESCAPE_WAIT_MS = 30;
// Once ESC [ or ESC O has arrived, how long the rest of the sequence may take
// (a terminal over a slow link splits sequences). A sequence not ended by
// then is dropped, never taken as keys.
constexpr int KEY_SEQUENCE_LIMIT_MS = 1000;

// Reads one key, waiting up to firstWaitMs (-1: for ever) for its first
// byte, and writes its codes: one, or two for an extended key (0xE0 or 0,
// then the key's code). Returns how many; 0 when no byte came in time or
// the bytes make no known key (an unknown escape sequence is consumed whole;
// a byte that cannot belong to a sequence ends it and is left for the next
// key). At the end of the input the key is Esc.
//
// From a terminal, escape sequences (CSI, SS3, the Linux console's F1-F5)
// are keys; from anything else every byte is a key of its own.
int DecodeKey(const KeyByteSource &source, bool terminal, int firstWaitMs, int codes[2]);
