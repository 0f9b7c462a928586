// The registry file's line syntax and the search over its lines; no state
// of its own (registry_lines.h).
#include "platform/posix/registry_lines.h"

#include "platform/registry.h"

#include <cstring>

namespace {

// The only two first lines RegIsHeader accepts; unlike key and value names, they are compared byte
// for byte, case included.
constexpr char HEADER_5[] = "Windows Registry Editor Version 5.00";
constexpr char HEADER_4[] = "REGEDIT4";

// Shared by every failure inside a byte list except a trailing comma, which gets its own reason.
const char BAD_HEX_LIST[] = "hex bytes must be 1 or 2 hex digits separated by commas";
const char BAD_ESCAPE[] = "unknown escape (only \\\\ and \\\" are known)";

// ---------------------------------------------------------------------------
// Characters

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Only ASCII A to Z are folded; every other byte, including those above 127, compares exactly.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char *SkipBlanks(const char *p) {
  // '\0' is not a blank, so the scan stops at the end of the text at the latest.
  while (IsBlank(*p))
    ++p;
  return p;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = Fold(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  // Also -1 for '\0', which ends every hex scan at the text's end.
  return -1;
}

// Reads 1 to maxDigits hex digits; nullptr when there are none or too many.
const char *ReadHex(const char *p, int maxDigits, uint32_t *number) {
  uint32_t n = 0;
  int digits = 0;
  // Leading zeros count as digits: with maxDigits 2, "1a," gives 0x1a and stops at the comma,
  // while "01a" fails at its third digit.
  for (int d; (d = HexDigit(*p)) >= 0; ++p) {
    if (++digits > maxDigits)
      return nullptr;
    n = n << 4 | static_cast<uint32_t>(d);
  }
  if (digits == 0)
    return nullptr;
  *number = n;
  return p;
}

bool StartsWithFold(const char *text, const char *prefix) {
  // A shorter text fails at its own '\0' against a nonzero prefix byte, so nothing past the text
  // is read; an empty prefix always matches.
  for (; *prefix != '\0'; ++text, ++prefix)
    if (Fold(*text) != Fold(*prefix))
      return false;
  return true;
}

// Past the closing quote of a quoted text whose opening quote is before p;
// nullptr with a reason when the text is unterminated or has an unknown escape.
const char *EndOfQuoted(const char *p, const char **reason) {
  for (;; ++p) {
    if (*p == '\0') {
      *reason = "closing quote missing";
      return nullptr;
    }
    if (*p == '"')
      return p + 1;
    if (*p == '\\') {
      // The loop's ++p passes over the escaped character, so \" does not close the text; a
      // backslash right before the end reports the bad escape, not the missing quote.
      ++p;
      if (*p != '\\' && *p != '"') {
        *reason = BAD_ESCAPE;
        return nullptr;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Value data

void Put(uint8_t *out, uint32_t capacity, uint32_t *count, uint8_t byte) {
  if (out != nullptr && *count < capacity)
    out[*count] = byte;
  // The count grows even when the byte is not stored, so a pass with out nullptr or a small
  // capacity still yields the full size.
  ++*count;
}

bool DecodeText(const char *p, uint8_t *out, uint32_t capacity, uint32_t *count,
                const char **reason) {
  // p starts on the opening quote. The stored bytes are the unescaped characters plus a
  // terminating zero: "a\"b" gives a, ", b and 0, four bytes.
  for (++p; *p != '"'; ++p) {
    if (*p == '\0') {
      *reason = "closing quote missing";
      return false;
    }
    if (*p == '\\') {
      ++p;
      if (*p != '\\' && *p != '"') {
        *reason = BAD_ESCAPE;
        return false;
      }
    }
    Put(out, capacity, count, static_cast<uint8_t>(*p));
  }
  // The line is trimmed, so the closing quote must be its last character.
  if (p[1] != '\0') {
    *reason = "text after the closing quote";
    return false;
  }
  Put(out, capacity, count, 0);
  return true;
}

// The byte list after "hex:" or "hex(N):".
bool DecodeHexList(const char *p, uint8_t *out, uint32_t capacity, uint32_t *count,
                   const char **reason) {
  p = SkipBlanks(p);
  // "hex:" alone is a value of zero bytes.
  if (*p == '\0')
    return true; // no bytes at all
  for (;;) {
    uint32_t byte;
    p = ReadHex(p, 2, &byte);
    if (p == nullptr) {
      *reason = BAD_HEX_LIST;
      return false;
    }
    Put(out, capacity, count, static_cast<uint8_t>(byte));
    p = SkipBlanks(p);
    if (*p == '\0')
      return true;
    if (*p != ',') {
      *reason = BAD_HEX_LIST;
      return false;
    }
    // Blanks are allowed around each comma: "01, 2" gives the bytes 0x01 and 0x02, while "01,,02"
    // fails in ReadHex for want of digits.
    p = SkipBlanks(p + 1);
    if (*p == '\0') {
      *reason = "hex bytes end with a comma";
      return false;
    }
  }
}

// Decodes a value's data, and tells its type.
bool Decode(const char *p, uint8_t *out, uint32_t capacity, uint32_t *count, uint32_t *type,
            const char **reason) {
  *count = 0;
  if (*p == '"') {
    *type = REGISTRY_TEXT;
    return DecodeText(p, out, capacity, count, reason);
  }
  if (StartsWithFold(p, "dword:")) {
    *type = REGISTRY_DWORD;
    uint32_t number;
    // Skips the six characters of "dword:"; the digits must run to the end of the text.
    p = ReadHex(p + 6, 8, &number);
    if (p == nullptr || *p != '\0') {
      *reason = "dword needs 1 to 8 hex digits";
      return false;
    }
    // Stored low byte first: dword:12345678 gives 78 56 34 12, and the size is always 4.
    for (int i = 0; i < 4; ++i)
      Put(out, capacity, count, static_cast<uint8_t>(number >> 8 * i));
    return true;
  }
  if (StartsWithFold(p, "hex")) {
    p += 3;
    *type = REGISTRY_BYTES;
    if (*p == '(') {
      // N is read straight into *type, replacing REGISTRY_BYTES, so hex(7): has type 7; ReadHex
      // writes only on success.
      p = ReadHex(p + 1, 8, type);
      if (p == nullptr || *p != ')') {
        *reason = "hex(N) needs a hex type number N";
        return false;
      }
      ++p;
    }
    // Anything else after "hex" or "hex(N)", such as "hexa:", falls through to the unknown type.
    if (*p == ':')
      return DecodeHexList(p + 1, out, capacity, count, reason);
  }
  *reason = "unknown value type";
  return false;
}

// ---------------------------------------------------------------------------
// Lines

bool IsRoot(const char *root, size_t length, const char *name) {
  return RegSameName(root, length, name, strlen(name));
}

void ParseKey(const char *text, size_t length, RegLine *line) {
  // Set even for a bad key line, so that RegSearchLine still ends the section before it.
  line->section = true;
  if (length < 2 || text[length - 1] != ']') {
    line->kind = REG_LINE_BAD;
    line->reason = "closing ']' missing";
    return;
  }
  const char *p = text + 1;
  // n counts the characters between the brackets; text[0] is the '[' that RegParseLine checked.
  size_t n = length - 2;
  bool remove = n > 0 && *p == '-';
  if (remove) {
    ++p;
    --n;
  }
  size_t rootLength = 0;
  while (rootLength < n && p[rootLength] != '\\')
    ++rootLength;
  // The root is what precedes the first backslash. "[HKLM\Soft\X]" gives root "HKLM" (4 of n = 11)
  // and path "Soft\X" of length 11 - 4 - 1 = 6; with no backslash the path is empty, at the
  // closing bracket.
  line->path = rootLength < n ? p + rootLength + 1 : p + n;
  line->pathLength = rootLength < n ? n - rootLength - 1 : 0;
  if (IsRoot(p, rootLength, "HKEY_LOCAL_MACHINE") || IsRoot(p, rootLength, "HKLM")) {
    // A backslash with nothing after it ("[HKLM\]") or a path with an empty name in it is bad,
    // while "[HKLM]" alone names the root.
    if (rootLength < n &&
        (line->pathLength == 0 || !RegValidKeyPath(line->path, line->pathLength))) {
      line->kind = REG_LINE_BAD;
      line->reason = "empty key name";
    } else if (remove && rootLength == n) {
      line->kind = REG_LINE_BAD;
      line->reason = "a root key cannot be deleted";
    } else {
      line->kind = remove ? REG_LINE_DELETE_KEY : REG_LINE_KEY;
    }
    return;
  }
  static const char *const otherRoots[] = {
      "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_USERS", "HKEY_CURRENT_CONFIG",
      "HKEY_DYN_DATA",     "HKEY_PERFORMANCE_DATA", "HKCR",       "HKCU",
      "HKU",               "HKCC"};
  // Other roots also match without regard to case; their paths are not checked, since the search
  // only ends its section on such lines.
  for (const char *root : otherRoots)
    if (IsRoot(p, rootLength, root)) {
      line->kind = REG_LINE_OTHER_ROOT;
      return;
    }
  line->kind = REG_LINE_BAD;
  line->reason = "unknown root key";
}

// Finds the data of a value line: `@` or a quoted name, '=', the data.
// Returns nullptr with a reason when the line is not of that form.
const char *ValueData(const char *text, const char **name, const char **reason) {
  const char *p;
  if (*text == '@') {
    *name = "\"";
    p = text + 1;
  } else {
    *name = text + 1;
    // name points just past the opening quote, with escapes left unresolved.
    p = EndOfQuoted(text + 1, reason);
    if (p == nullptr)
      return nullptr;
  }
  p = SkipBlanks(p);
  if (*p != '=') {
    *reason = "'=' missing after the value name";
    return nullptr;
  }
  return SkipBlanks(p + 1);
}

} // namespace

bool RegDecodeData(const char *data, uint8_t *out, uint32_t capacity, uint32_t *count,
                   const char **reason) {
  uint32_t type;
  // The same decoding that gave RegLine::size, so the count here agrees with it; the type is not
  // needed.
  return Decode(data, out, capacity, count, &type, reason);
}

void RegParseLine(const char *text, size_t length, RegLine *line) {
  *line = RegLine{};
  if (length == 0 || text[0] == ';') {
    line->kind = REG_LINE_EMPTY;
  } else if (text[0] == '[') {
    ParseKey(text, length, line);
  } else if (text[0] == '@' || text[0] == '"') {
    const char *data = ValueData(text, &line->name, &line->reason);
    if (data == nullptr)
      line->kind = REG_LINE_BAD;
    else if (data[0] == '-' && data[1] == '\0')
      line->kind = REG_LINE_DELETE_VALUE;
    else if (Decode(data, nullptr, 0, &line->size, &line->type, &line->reason)) {
      line->kind = REG_LINE_VALUE;
      line->data = data;
    } else
      line->kind = REG_LINE_BAD;
  } else {
    line->kind = REG_LINE_BAD;
    line->reason = "neither a key, a value nor a comment";
  }
}

bool RegContinues(const char *text) {
  const char *name;
  const char *reason;
  // Unlike the text given to RegParseLine, the physical line may start with blanks.
  text = SkipBlanks(text);
  if (*text != '@' && *text != '"')
    return false;
  const char *data = ValueData(text, &name, &reason);
  // Only data starting "hex:" or "hex(" continues; data[3] lies within the text because
  // StartsWithFold matched the three characters before it.
  return data != nullptr && StartsWithFold(data, "hex") && (data[3] == ':' || data[3] == '(');
}

bool RegIsHeader(const char *text) {
  return strcmp(text, HEADER_5) == 0 || strcmp(text, HEADER_4) == 0;
}

bool RegSameName(const char *a, size_t aLength, const char *b, size_t bLength) {
  // Different lengths never match, so a prefix is never taken for the whole name.
  if (aLength != bLength)
    return false;
  for (size_t i = 0; i < aLength; ++i)
    if (Fold(a[i]) != Fold(b[i]))
      return false;
  return true;
}

bool RegKeyWithin(const char *inner, size_t innerLength, const char *outer, size_t outerLength) {
  // The empty outer path is the root, which holds every key.
  if (outerLength == 0)
    return true;
  if (innerLength < outerLength || !RegSameName(inner, outerLength, outer, outerLength))
    return false;
  // The boundary must be a backslash: "Soft\X" is within "Soft", but "Software" is not, even
  // though "Soft" is its prefix.
  return innerLength == outerLength || inner[outerLength] == '\\';
}

bool RegValidKeyPath(const char *path, size_t length) {
  if (length == 0)
    return true;
  if (path[0] == '\\' || path[length - 1] == '\\')
    return false;
  // Leading, trailing or doubled backslashes mean an empty name, so "a\\b" is rejected.
  for (size_t i = 1; i < length; ++i)
    if (path[i] == '\\' && path[i - 1] == '\\')
      return false;
  return true;
}

bool RegNameIs(const char *written, const char *wanted) {
  for (;; ++written, ++wanted) {
    char c = *written;
    // Only an unescaped quote ends the written name, and it matches only when wanted ends there
    // too; if wanted ends first, its '\0' differs from any written character.
    if (c == '"')
      return *wanted == '\0';
    if (c == '\\')
      c = *++written;
    if (Fold(c) != Fold(*wanted))
      return false;
  }
}

// ---------------------------------------------------------------------------
// The search

RegSearch RegSearchStart(const char *key, size_t keyLength, const char *value) {
  RegSearch s{};
  s.key = key;
  s.keyLength = keyLength;
  s.value = value;
  s.keyExists = keyLength == 0; // the root always exists
  return s;
}

const char *RegSearchLine(RegSearch *s, const RegLine &line, long position) {
  switch (line.kind) {
  case REG_LINE_EMPTY:
    return nullptr;
  case REG_LINE_KEY:
    s->anyKey = true;
    // The key exists when it or any key below it appears: when searching "Soft", the line
    // [HKLM\Soft\X] sets keyExists while inKey stays false.
    if (RegKeyWithin(line.path, line.pathLength, s->key, s->keyLength))
      s->keyExists = true;
    s->inKey = RegSameName(line.path, line.pathLength, s->key, s->keyLength);
    return nullptr;
  case REG_LINE_DELETE_KEY:
    s->anyKey = true;
    s->inKey = false;
    // Deleting the searched key or one above it wipes what was found so far; a later key line can
    // bring the key back, and a later value line the value.
    if (RegKeyWithin(s->key, s->keyLength, line.path, line.pathLength)) {
      s->keyExists = false;
      s->valueFound = false;
    }
    return nullptr;
  case REG_LINE_OTHER_ROOT:
    s->anyKey = true;
    // A key of another root ends the current section.
    s->inKey = false;
    return nullptr;
  case REG_LINE_VALUE:
  case REG_LINE_DELETE_VALUE:
    // Reported rather than taken, since it belongs to no key.
    if (!s->anyKey)
      return "value before any key";
    // Each matching line overwrites the one before, so the last in file order wins; a deletion
    // clears valueFound but still records its position.
    if (s->inKey && s->value != nullptr && RegNameIs(line.name, s->value)) {
      s->valueFound = line.kind == REG_LINE_VALUE;
      s->valuePosition = position;
      s->valueSize = line.size;
      s->valueType = line.type;
    }
    return nullptr;
  case REG_LINE_BAD:
    // A bad key line ends the section like a good one; a bad value line leaves the section as it
    // is.
    RegSearchUnreadable(s, line.section);
    return line.reason;
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

void RegSearchUnreadable(RegSearch *s, bool section) {
  // Lines that are not sections change nothing. anyKey is set so that later value lines are
  // ignored as outside the key, not reported as coming before any key.
  if (section) {
    s->inKey = false;
    s->anyKey = true;
  }
}
