// Console keyboard.
//
// On a terminal, standard input is switched to non-canonical mode without echo
// by KeysInit and restored on every way out (normal exit, SIGINT, SIGTERM,
// SIGHUP, SIGQUIT; around SIGTSTP/SIGCONT too). Ctrl+C read by KeyRead is code 3;
// at any other time it ends the process.
//
// Extended keys arrive as two codes: 0xE0 then 72 Up, 80 Down, 75 Left,
// 77 Right, 71 Home, 79 End, 73 PgUp, 81 PgDn, 82 Ins, 83 Del, 133 F11, 134 F12;
// 0 then 59..68 for F1..F10. A lone Esc is 27. Unknown escape sequences are
// consumed whole and deliver nothing.
//
// When standard input is not a terminal every byte is one key; at the end of
// the input KeyHit reports a key and KeyRead returns Esc (27).
#pragma once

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

// Puts the terminal back as KeysInit found it. Safe to call more than once.
void KeysRestore();
