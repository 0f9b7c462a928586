// Console keyboard.
//
// KeysInit prepares the console for reading single keys without echo, and
// the console is put back as it was on every way out of the process.
// Ctrl+C taken by KeyRead is code 3; at any other time it is an interrupt
// (platform/interrupt.h).
//
// Extended keys arrive as two codes: 0xE0 then 72 Up, 80 Down, 75 Left,
// 77 Right, 71 Home, 79 End, 73 PgUp, 81 PgDn, 82 Ins, 83 Del, 133 F11, 134 F12;
// 0 then 59..68 for F1..F10. A lone Esc is 27.
//
// When standard input is not a console every byte is one key; at the end of
// the input KeyHit reports a key and KeyRead returns Esc (27).
#pragma once
#include <cstdint>

#include "platform/event.h"

constexpr int KEY_ESC = 27;
constexpr int KEY_EXTENDED = 0xE0;
constexpr int KEY_FUNCTION = 0;

void KeysInit();

// True when a key is waiting. Never blocks on the user and never takes a key
// away from KeyRead. Flushes the output first.
bool KeyHit();

// Blocks until a key is pressed and returns its code; echoes nothing. Flushes
// the output first.
int KeyRead();

// The prompt of the next KeyRead is about to be printed: from now until that
// read has its key, Ctrl+C (and Ctrl+\, Ctrl+Z) are keys, as during the
// read itself. A prompt can reach the user before the read begins (a line is
// written at once when standard output is a file or pipe), and a Ctrl+C
// pressed then must still be the prompt's key.
void KeyPromptBegins();

// Waits until a key is waiting, the event is signalled (the signal is
// consumed), an interrupt arrives or the time-out passes, whichever is first.
// Returns true when a key is waiting. Flushes the output first.
bool KeyWait(EventHandle event, uint32_t timeoutMs);

// True once standard input has ended (it is not a console, and every byte of
// it has been read): from now on every key would be the end's Esc. A run
// that must not end with its input (a batch run) stops reading keys then.
bool KeysEnded();

// Puts the console back as KeysInit found it. Safe to call more than once.
void KeysRestore();
