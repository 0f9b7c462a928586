// The terminal keys both key tests go through: the decoder on its own and
// the key service on a pseudo-terminal. Each case's bytes make exactly its
// codes (none for a sequence that is no key).
#pragma once
#include <vector>

namespace zoruda2_keys {

inline constexpr int X = 224;  // prefix of the cursor block keys, F11 and F12
inline constexpr int F = 0;    // prefix of F1..F10

struct KeyCase {
  const char *name;
  const char *bytes;
  std::vector<int> codes;
};

// Each case's bytes arrive in one piece, followed by 'z' (122) in the same
// piece: whatever a sequence leaves behind would show up before the 122.
inline const KeyCase kKeyCases[] = {
    {"plain letter", "a", {97}},
    {"Enter", "\r", {13}},
    {"Backspace", "\x7f", {127}},
    {"Up", "\x1b[A", {X, 72}},
    {"Down", "\x1b[B", {X, 80}},
    {"Right", "\x1b[C", {X, 77}},
    {"Left", "\x1b[D", {X, 75}},
    {"Home", "\x1b[H", {X, 71}},
    {"End", "\x1b[F", {X, 79}},
    {"SS3 Up", "\x1bOA", {X, 72}},
    {"SS3 Down", "\x1bOB", {X, 80}},
    {"SS3 Right", "\x1bOC", {X, 77}},
    {"SS3 Left", "\x1bOD", {X, 75}},
    {"SS3 Home", "\x1bOH", {X, 71}},
    {"SS3 End", "\x1bOF", {X, 79}},
    {"SS3 F1", "\x1bOP", {F, 59}},
    {"SS3 F2", "\x1bOQ", {F, 60}},
    {"SS3 F3", "\x1bOR", {F, 61}},
    {"SS3 F4", "\x1bOS", {F, 62}},
    {"Home 1~", "\x1b[1~", {X, 71}},
    {"Home 7~", "\x1b[7~", {X, 71}},
    {"End 4~", "\x1b[4~", {X, 79}},
    {"End 8~", "\x1b[8~", {X, 79}},
    {"Ins", "\x1b[2~", {X, 82}},
    {"Del", "\x1b[3~", {X, 83}},
    {"PgUp", "\x1b[5~", {X, 73}},
    {"PgDn", "\x1b[6~", {X, 81}},
    {"F1 11~", "\x1b[11~", {F, 59}},
    {"F2 12~", "\x1b[12~", {F, 60}},
    {"F3 13~", "\x1b[13~", {F, 61}},
    {"F4 14~", "\x1b[14~", {F, 62}},
    {"F5 15~", "\x1b[15~", {F, 63}},
    {"F6", "\x1b[17~", {F, 64}},
    {"F7", "\x1b[18~", {F, 65}},
    {"F8", "\x1b[19~", {F, 66}},
    {"F9", "\x1b[20~", {F, 67}},
    {"F10", "\x1b[21~", {F, 68}},
    {"F11", "\x1b[23~", {X, 133}},
    {"F12", "\x1b[24~", {X, 134}},
    {"console F1", "\x1b[[A", {F, 59}},
    {"console F2", "\x1b[[B", {F, 60}},
    {"console F3", "\x1b[[C", {F, 61}},
    {"console F4", "\x1b[[D", {F, 62}},
    {"console F5", "\x1b[[E", {F, 63}},
    {"Ctrl+Up", "\x1b[1;5A", {X, 72}},
    {"Shift+End", "\x1b[1;2F", {X, 79}},
    {"Ctrl+Del", "\x1b[3;5~", {X, 83}},
    {"Shift+F5", "\x1b[15;2~", {F, 63}},
    {"Shift+F12", "\x1b[24;2~", {X, 134}},
    {"Shift+F1", "\x1b[1;2P", {F, 59}},
    {"unknown number", "\x1b[99~", {}},
    {"unused number 16", "\x1b[16~", {}},
    {"Shift+Tab", "\x1b[Z", {}},
    {"private parameters", "\x1b[?1;2c", {}},
    {"mouse report", "\x1b[<0;10;5M", {}},
    {"intermediate byte", "\x1b[1 q", {}},
    {"paste start", "\x1b[200~", {}},
    {"SS3 keypad Enter", "\x1bOM", {}},
    {"Alt+x", "\x1bx", {27, 120}},
    {"Esc before a sequence", "\x1b\x1b[A", {27, X, 72}},
    {"two keys at once", "\x1b[A\x1b[6~", {X, 72, X, 81}},
};

} // namespace zoruda2_keys
