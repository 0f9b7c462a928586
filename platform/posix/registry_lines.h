// The registry file's lines (docs/registry.md), parsed without state: a
// logical line in, what it says out. The file scan (registry.cpp) reads the
// lines and feeds them, in file order, to a search.
//
// Every function here reads only the text it is given, up to its
// terminating zero, and writes only what its arguments point to.
#pragma once
#include <cstddef>
#include <cstdint>

enum RegLineKind {
  REG_LINE_EMPTY, // blank or comment
  REG_LINE_KEY,
  REG_LINE_DELETE_KEY,
  REG_LINE_OTHER_ROOT, // a key of a root other than the local machine's
  REG_LINE_VALUE,
  REG_LINE_DELETE_VALUE,
  REG_LINE_BAD,
};

struct RegLine {
  RegLineKind kind;
  const char *reason; // REG_LINE_BAD: why, for the warning
  const char *path;   // keys: below the root, not terminated
  size_t pathLength;
  const char *name;   // values: just after the opening quote ("\"" for @)
  const char *data;   // REG_LINE_VALUE: after the '='
  uint32_t size;      // REG_LINE_VALUE: number of stored bytes
  uint32_t type;      // REG_LINE_VALUE: the value's type (platform/registry.h);
                      // N for hex(N)
  bool section;       // the line starts a key section, good or bad
};

// Parses a line that is trimmed (no blanks at either end) and terminated.
void RegParseLine(const char *text, size_t length, RegLine *line);

// Decodes a value's data (RegLine::data) into out: counts the stored bytes in
// *count and writes those that fit into capacity (none when out is nullptr).
// False with a reason when the data cannot be parsed.
bool RegDecodeData(const char *data, uint8_t *out, uint32_t capacity, uint32_t *count,
                   const char **reason);

// Whether a physical line that ends with a backslash goes on with the next
// line: only a hex value's byte list does.
bool RegContinues(const char *text);

// Whether a trimmed first line is one of the two headers.
bool RegIsHeader(const char *text);

// Key paths below the root, compared without regard to case (A to Z).
bool RegSameName(const char *a, size_t aLength, const char *b, size_t bLength);
// Whether key `inner` is key `outer` or lies below it; "" is the root.
bool RegKeyWithin(const char *inner, size_t innerLength, const char *outer, size_t outerLength);
// A key path with no empty name in it; "" is the root itself.
bool RegValidKeyPath(const char *path, size_t length);

// Compares a value name as written (RegLine::name: escapes not yet
// resolved, up to its closing quote) with a name asked for.
bool RegNameIs(const char *written, const char *wanted);

// One pass over the file in search of a key, and of one value in it: the
// lines go in, in file order, and the result builds up.
struct RegSearch {
  const char *key; // below HKEY_LOCAL_MACHINE
  size_t keyLength;
  const char *value; // the value's name, nullptr when only the key counts
  // The result so far.
  bool keyExists;
  bool valueFound;
  long valuePosition; // the caller's position of the line that set it last
  uint32_t valueSize;
  uint32_t valueType;
  // Where the pass stands.
  bool inKey;  // the current section is the key searched for
  bool anyKey; // a key line has been seen
};

// A search for the key (and the value, unless nullptr) from the file's start.
RegSearch RegSearchStart(const char *key, size_t keyLength, const char *value);

// Takes the next parsed line, found at the caller's position. Returns why
// the line is skipped, or nullptr when it is taken (a bad line's own reason
// is returned as it is).
const char *RegSearchLine(RegSearch *search, const RegLine &line, long position);

// Takes a line that could not be read whole (too long, or holding a zero
// byte): it is skipped, but when it starts a key section it still ends the
// key before it.
void RegSearchUnreadable(RegSearch *search, bool section);
