// The scripts of scripted.so (scripted.cpp): read once, when the library
// is loaded.
//
// Script: one rule per line, '#' starts a comment. A rule is a selector
// followed by actions.
//
//   Selectors
//     write N       the N-th object written since the library was loaded
//                   (counting from 1)
//     match HEX     every written object that begins with these bytes; byte 0
//                   is LEN, "??" matches any byte
//     load          objects waiting from the moment the library is loaded
//                   (only "answer" applies; no event is signalled for them)
//     signal every MS   no selector: from the registration of an event until
//                   the close request is written, a thread of the driver
//                   signals the handle the program passed (not the driver's
//                   own hold) every MS milliseconds, and once more when the
//                   close request is written. A handle that is no longer an
//                   event then is reported on standard error
//                   ("scripted: signal: ...").
//   Actions
//     status N      the write returns N
//     answer ITEM.. queue these items instead of the default answer
//     none          queue nothing: the request is never answered
//     nosignal      queue without signalling the event
//     delay MS      the write returns MS milliseconds later (other calls go
//                   on meanwhile)
//   Items
//     HEX           one object with exactly these bytes (LEN is not checked,
//                   so LEN 0 or texts without terminator are possible). Inside
//                   it, "LL" stands for the item's own length and "text" (in
//                   double quotes) for the characters of the text, without a
//                   terminator: LL0003"no board"00 is an open answer.
//     HEX*N         the same object N times
//     !N            a read that returns status N instead of an object
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scripted {

struct Item {
  std::vector<uint8_t> bytes;
  bool readStatus = false;  // a read that returns status instead of an object
  uint32_t status = 0;
};

struct Rule {
  enum Kind { WRITE, MATCH, LOAD, SIGNAL } kind = MATCH;
  unsigned writeNumber = 0;
  unsigned signalMs = 0;
  std::vector<int> prefix;  // -1 matches any byte
  bool hasStatus = false;
  uint32_t status = 0;
  bool replacesAnswer = false;  // "answer" or "none"
  std::vector<Item> items;
  bool noSignal = false;
  unsigned delayMs = 0;
  int line = 0;
};

// The rules of the script at path, in file order; none for a null path. A
// script that cannot be read or parsed ends the process with a message on
// standard error.
std::vector<Rule> ParseScript(const char *path);

}  // namespace scripted
