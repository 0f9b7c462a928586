// The local-machine registry as a text file in the registry export format,
// named by the environment variable ZORUDA2_REGISTRY, otherwise
// /etc/zoruda2/registry.reg (docs/registry.md). A missing file is an empty
// registry. Lines that cannot be parsed are skipped with a warning on
// standard error, at most 20 per reading and then their number. Only a
// regular file is read (a FIFO or a device could go on for ever), and only its
// first 64 MiB, with a warning when there is more.
//
// Nothing of the file is kept in memory: opening a key reads the file once to
// learn whether the key exists (and reports the lines it cannot parse), and
// every query reads it again and copies the value's bytes straight from the
// file's line into the caller's buffer. An open key remembers only its path
// and the file it was found in. Keys and values are created and deleted in
// file order, as an import of the file would do.
//
// The service keeps its state in file-level buffers: it is meant for one
// thread at a time (the program reads the registry from its main thread).
#include "platform/registry.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char FILE_VARIABLE[] = "ZORUDA2_REGISTRY";
constexpr char DEFAULT_FILE[] = "/etc/zoruda2/registry.reg";
constexpr char HEADER_5[] = "Windows Registry Editor Version 5.00";
constexpr char HEADER_4[] = "REGEDIT4";

// A logical line (continuations joined) and its terminator. A longer line is
// skipped as unparsable.
constexpr size_t LINE_CHARS = 65536;
constexpr size_t FILE_NAME_CHARS = 4096;
constexpr size_t KEY_CHARS = 1024;
constexpr int MAX_OPEN_KEYS = 8;
// What one reading of the file takes at most: its first bytes, and its first
// warnings (then only their number).
constexpr long FILE_LIMIT_BYTES = 64L * 1024 * 1024;
constexpr unsigned long MAX_WARNINGS = 20;

struct OpenKey {
  bool used;
  char file[FILE_NAME_CHARS]; // the file the key was found in
  char path[KEY_CHARS];       // below HKEY_LOCAL_MACHINE, as the caller spelled it
};

OpenKey g_keys[MAX_OPEN_KEYS];
char g_line[LINE_CHARS];

// ---------------------------------------------------------------------------
// Characters and names

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char *SkipBlanks(const char *p) {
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
  return -1;
}

// Reads 1 to maxDigits hex digits; nullptr when there are none or too many.
const char *ReadHex(const char *p, int maxDigits, uint32_t *number) {
  uint32_t n = 0;
  int digits = 0;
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
  for (; *prefix != '\0'; ++text, ++prefix)
    if (Fold(*text) != Fold(*prefix))
      return false;
  return true;
}

bool SameFold(const char *a, size_t aLength, const char *b, size_t bLength) {
  if (aLength != bLength)
    return false;
  for (size_t i = 0; i < aLength; ++i)
    if (Fold(a[i]) != Fold(b[i]))
      return false;
  return true;
}

// Whether key `inner` is key `outer` or lies below it (paths below the root).
bool KeyWithin(const char *inner, size_t innerLength, const char *outer, size_t outerLength) {
  if (outerLength == 0)
    return true;
  if (innerLength < outerLength || !SameFold(inner, outerLength, outer, outerLength))
    return false;
  return innerLength == outerLength || inner[outerLength] == '\\';
}

// A key path with no empty name in it; "" is the root itself.
bool ValidKeyPath(const char *path, size_t length) {
  if (length == 0)
    return true;
  if (path[0] == '\\' || path[length - 1] == '\\')
    return false;
  for (size_t i = 1; i < length; ++i)
    if (path[i] == '\\' && path[i - 1] == '\\')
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
      ++p;
      if (*p != '\\' && *p != '"') {
        *reason = "unknown escape (only \\\\ and \\\" are known)";
        return nullptr;
      }
    }
  }
}

// Compares a value name as written in the file (just after its opening quote,
// escapes not yet resolved) with a name asked for.
bool NameIs(const char *written, const char *wanted) {
  for (;; ++written, ++wanted) {
    char c = *written;
    if (c == '"')
      return *wanted == '\0';
    if (c == '\\')
      c = *++written;
    if (Fold(c) != Fold(*wanted))
      return false;
  }
}

// ---------------------------------------------------------------------------
// Value data

void Put(uint8_t *out, uint32_t capacity, uint32_t *count, uint8_t byte) {
  if (out != nullptr && *count < capacity)
    out[*count] = byte;
  ++*count;
}

// Decodes the data after a value's '=' (the line ends with it). Counts the
// stored bytes in *count and writes those that fit into out (none when out
// is nullptr). False with a reason when the data cannot be parsed.
bool DecodeData(const char *p, uint8_t *out, uint32_t capacity, uint32_t *count,
                const char **reason) {
  *count = 0;
  if (*p == '"') {
    for (++p; *p != '"'; ++p) {
      if (*p == '\0') {
        *reason = "closing quote missing";
        return false;
      }
      if (*p == '\\') {
        ++p;
        if (*p != '\\' && *p != '"') {
          *reason = "unknown escape (only \\\\ and \\\" are known)";
          return false;
        }
      }
      Put(out, capacity, count, static_cast<uint8_t>(*p));
    }
    if (p[1] != '\0') {
      *reason = "text after the closing quote";
      return false;
    }
    Put(out, capacity, count, 0);
    return true;
  }
  if (StartsWithFold(p, "dword:")) {
    uint32_t number;
    p = ReadHex(p + 6, 8, &number);
    if (p == nullptr || *p != '\0') {
      *reason = "dword needs 1 to 8 hex digits";
      return false;
    }
    for (int i = 0; i < 4; ++i)
      Put(out, capacity, count, static_cast<uint8_t>(number >> 8 * i));
    return true;
  }
  if (StartsWithFold(p, "hex")) {
    p += 3;
    if (*p == '(') {
      uint32_t type;
      p = ReadHex(p + 1, 8, &type);
      if (p == nullptr || *p != ')') {
        *reason = "hex(N) needs a hex type number N";
        return false;
      }
      ++p;
    }
    if (*p != ':') {
      *reason = "unknown value type";
      return false;
    }
    p = SkipBlanks(p + 1);
    if (*p == '\0')
      return true; // no bytes at all
    for (;;) {
      uint32_t byte;
      p = ReadHex(p, 2, &byte);
      if (p == nullptr) {
        *reason = "hex bytes must be 1 or 2 hex digits separated by commas";
        return false;
      }
      Put(out, capacity, count, static_cast<uint8_t>(byte));
      p = SkipBlanks(p);
      if (*p == '\0')
        return true;
      if (*p != ',') {
        *reason = "hex bytes must be 1 or 2 hex digits separated by commas";
        return false;
      }
      p = SkipBlanks(p + 1);
      if (*p == '\0') {
        *reason = "hex bytes end with a comma";
        return false;
      }
    }
  }
  *reason = "unknown value type";
  return false;
}

// ---------------------------------------------------------------------------
// Lines

enum LineKind {
  LINE_EMPTY, // blank or comment
  LINE_KEY,
  LINE_DELETE_KEY,
  LINE_OTHER_ROOT, // a key of a root other than the local machine's
  LINE_VALUE,
  LINE_DELETE_VALUE,
  LINE_BAD,
};

struct Line {
  LineKind kind;
  const char *reason;   // LINE_BAD
  const char *path;     // keys: below the root, not terminated
  size_t pathLength;
  const char *name;     // values: just after the opening quote ("\"" for @)
  const char *data;     // LINE_VALUE: after the '='
  uint32_t size;        // LINE_VALUE: number of stored bytes
};

bool IsRoot(const char *root, size_t length, const char *name) {
  return SameFold(root, length, name, strlen(name));
}

void ParseKey(const char *text, size_t length, Line *line) {
  if (length < 2 || text[length - 1] != ']') {
    line->kind = LINE_BAD;
    line->reason = "closing ']' missing";
    return;
  }
  const char *p = text + 1;
  size_t n = length - 2;
  bool remove = n > 0 && *p == '-';
  if (remove) {
    ++p;
    --n;
  }
  size_t rootLength = 0;
  while (rootLength < n && p[rootLength] != '\\')
    ++rootLength;
  line->path = rootLength < n ? p + rootLength + 1 : p + n;
  line->pathLength = rootLength < n ? n - rootLength - 1 : 0;
  if (IsRoot(p, rootLength, "HKEY_LOCAL_MACHINE") || IsRoot(p, rootLength, "HKLM")) {
    if (rootLength < n && (line->pathLength == 0 || !ValidKeyPath(line->path, line->pathLength))) {
      line->kind = LINE_BAD;
      line->reason = "empty key name";
    } else if (remove && rootLength == n) {
      line->kind = LINE_BAD;
      line->reason = "a root key cannot be deleted";
    } else {
      line->kind = remove ? LINE_DELETE_KEY : LINE_KEY;
    }
    return;
  }
  static const char *const otherRoots[] = {
      "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",   "HKEY_USERS", "HKEY_CURRENT_CONFIG",
      "HKEY_DYN_DATA",     "HKEY_PERFORMANCE_DATA", "HKCR",     "HKCU",
      "HKU",               "HKCC"};
  for (const char *root : otherRoots)
    if (IsRoot(p, rootLength, root)) {
      line->kind = LINE_OTHER_ROOT;
      return;
    }
  line->kind = LINE_BAD;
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

// Parses a trimmed, terminated line.
void ParseLine(const char *text, size_t length, Line *line) {
  if (length == 0 || text[0] == ';') {
    line->kind = LINE_EMPTY;
  } else if (text[0] == '[') {
    ParseKey(text, length, line);
  } else if (text[0] == '@' || text[0] == '"') {
    const char *data = ValueData(text, &line->name, &line->reason);
    if (data == nullptr)
      line->kind = LINE_BAD;
    else if (data[0] == '-' && data[1] == '\0')
      line->kind = LINE_DELETE_VALUE;
    else if (DecodeData(data, nullptr, 0, &line->size, &line->reason)) {
      line->kind = LINE_VALUE;
      line->data = data;
    } else
      line->kind = LINE_BAD;
  } else {
    line->kind = LINE_BAD;
    line->reason = "neither a key, a value nor a comment";
  }
}

// Whether a line is the start of a hex value, whose byte list may go on
// over several lines.
bool IsHexValue(const char *text) {
  const char *name;
  const char *reason;
  text = SkipBlanks(text);
  if (*text != '@' && *text != '"')
    return false;
  const char *data = ValueData(text, &name, &reason);
  return data != nullptr && StartsWithFold(data, "hex") && (data[3] == ':' || data[3] == '(');
}

// ---------------------------------------------------------------------------
// Reading the file

struct Reader {
  FILE *file;
  const char *fileName;
  bool warn;
  unsigned long lines;    // physical lines read so far
  unsigned long number;   // first physical line of the current logical line
  long offset;            // where the current logical line starts
  size_t length;          // of the current logical line in g_line
  long position;          // of the next byte in the file
  bool cutOff;            // the file goes on beyond FILE_LIMIT_BYTES
  unsigned long warnings; // given in this reading, shown or not
};

enum ReadResult { READ_END, READ_LINE, READ_TOO_LONG, READ_ZERO_BYTE };

// Whether a warning about a line is to be shown: the first MAX_WARNINGS of a
// reading are, the rest only counted.
bool ShowWarning(Reader *r) { return r->warn && ++r->warnings <= MAX_WARNINGS; }

void Warn(Reader *r, const char *what) {
  if (ShowWarning(r))
    fprintf(stderr, "zoruda2: %s:%lu: %s\n", r->fileName, r->number, what);
}

void WarnSkipped(Reader *r, const char *why) {
  if (ShowWarning(r))
    fprintf(stderr, "zoruda2: %s:%lu: %s; line skipped\n", r->fileName, r->number, why);
}

// The next byte of the file, or EOF at its end and at FILE_LIMIT_BYTES.
int NextChar(Reader *r) {
  int c = getc(r->file);
  if (c == EOF)
    return EOF;
  if (r->position >= FILE_LIMIT_BYTES) {
    r->cutOff = true;
    return EOF;
  }
  ++r->position;
  return c;
}

struct Physical {
  size_t length;  // characters kept
  bool truncated; // characters were dropped for want of room
  bool zeroByte;
  char last;      // the last character that is not blank
};

// Reads one line up to its line feed into dst (room includes the
// terminator). False at the end of the file.
bool ReadPhysical(Reader *r, char *dst, size_t room, bool skipLeadingBlanks, Physical *line) {
  *line = Physical{0, false, false, '\0'};
  int c = NextChar(r);
  if (c == EOF)
    return false;
  ++r->lines;
  bool leading = skipLeadingBlanks;
  for (; c != EOF && c != '\n'; c = NextChar(r)) {
    if (leading && IsBlank(static_cast<char>(c)))
      continue;
    leading = false;
    if (c == '\0')
      line->zeroByte = true;
    if (!IsBlank(static_cast<char>(c)))
      line->last = static_cast<char>(c);
    if (line->length + 1 < room)
      dst[line->length++] = static_cast<char>(c);
    else
      line->truncated = true;
  }
  dst[line->length] = '\0';
  return true;
}

// Reads one logical line into g_line: a hex value's line that ends with a
// backslash goes on with the next line.
ReadResult ReadLogical(Reader *r) {
  r->offset = ftell(r->file);
  r->position = r->offset;
  r->cutOff = false;
  r->number = r->lines + 1;
  Physical part;
  if (!ReadPhysical(r, g_line, LINE_CHARS, false, &part))
    return READ_END;
  size_t length = part.length;
  bool truncated = part.truncated;
  bool zeroByte = part.zeroByte;
  while (part.last == '\\' && IsHexValue(g_line)) {
    if (!truncated) {
      while (IsBlank(g_line[length - 1]))
        --length;
      g_line[--length] = '\0'; // the backslash
    }
    if (!ReadPhysical(r, g_line + length, LINE_CHARS - length, true, &part))
      break;
    length += part.length;
    truncated = truncated || part.truncated;
    zeroByte = zeroByte || part.zeroByte;
  }
  r->length = length;
  if (r->cutOff)
    return READ_END; // a line cut by the size limit is not taken
  if (truncated)
    return READ_TOO_LONG;
  return zeroByte ? READ_ZERO_BYTE : READ_LINE;
}

// Trims the current line in place; returns its start and sets *length.
char *TrimLine(const Reader *r, size_t *length) {
  char *start = g_line;
  char *end = g_line + r->length;
  while (start < end && IsBlank(*start))
    ++start;
  while (end > start && IsBlank(end[-1]))
    --end;
  *end = '\0';
  *length = static_cast<size_t>(end - start);
  return start;
}

const char *FileKind(mode_t mode) {
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "not a regular file";
}

// Opens the registry file, past a UTF-8 byte order mark. False for a missing
// file, silently, and for a file that cannot be read, is no regular file or
// is UTF-16 text, with a warning: the registry is empty then.
bool OpenFile(Reader *r, const char *fileName, bool warn) {
  *r = Reader{nullptr, fileName, warn, 0, 0, 0, 0, 0, false, 0};
  // Not blocking, so that opening a FIFO without a writer returns at once.
  int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR && warn)
      fprintf(stderr, "zoruda2: %s: %s; registry taken as empty\n", fileName, strerror(errno));
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    if (warn)
      fprintf(stderr, "zoruda2: %s: %s; registry taken as empty\n", fileName, strerror(errno));
    close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    if (warn)
      fprintf(stderr, "zoruda2: %s: %s, not a regular file; registry taken as empty\n", fileName,
              FileKind(status.st_mode));
    close(fd);
    return false;
  }
  r->file = fdopen(fd, "rb");
  if (r->file == nullptr) {
    close(fd);
    return false;
  }
  int b[3];
  for (int &c : b)
    c = getc(r->file);
  if (ferror(r->file)) {
    if (warn)
      fprintf(stderr, "zoruda2: %s: %s; registry taken as empty\n", fileName, strerror(errno));
  } else if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF) ||
             (b[0] > 0 && b[1] == 0)) {
    if (warn)
      fprintf(stderr,
              "zoruda2: %s: UTF-16 text, not read; save the file as UTF-8 or ASCII; "
              "registry taken as empty\n",
              fileName);
  } else if (fseek(r->file, b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0, SEEK_SET) ==
             0) {
    return true;
  }
  fclose(r->file);
  r->file = nullptr;
  return false;
}

// What one pass over the file looks for.
struct Search {
  const char *key;     // below HKEY_LOCAL_MACHINE
  size_t keyLength;
  const char *value;   // the value's name, nullptr when only the key counts
  bool keyExists;
  bool valueFound;
  long valueOffset;    // start of the line that set the value last
  uint32_t valueSize;
};

void Scan(Reader *r, Search *s) {
  bool inKey = false;   // the current section is the key searched for
  bool anyKey = false;  // a key line has been seen
  bool first = true;
  s->keyExists = s->keyLength == 0; // the root always exists
  s->valueFound = false;
  for (ReadResult result; (result = ReadLogical(r)) != READ_END; first = false) {
    size_t length;
    char *text = TrimLine(r, &length);
    if (result != READ_LINE) {
      WarnSkipped(r, result == READ_TOO_LONG ? "line longer than 65535 characters"
                                             : "line holds a zero byte");
      if (text[0] == '[') {
        inKey = false;
        anyKey = true;
      }
      continue;
    }
    if (first && (strcmp(text, HEADER_5) == 0 || strcmp(text, HEADER_4) == 0))
      continue;
    Line line{};
    ParseLine(text, length, &line);
    if (first) {
      if (line.kind == LINE_BAD) {
        WarnSkipped(r, "first line is not \"Windows Registry Editor Version 5.00\" or "
                       "\"REGEDIT4\"");
        continue;
      }
      Warn(r, "header line \"Windows Registry Editor Version 5.00\" missing; reading on");
    }
    switch (line.kind) {
    case LINE_EMPTY:
      break;
    case LINE_KEY:
      anyKey = true;
      if (KeyWithin(line.path, line.pathLength, s->key, s->keyLength))
        s->keyExists = true;
      inKey = SameFold(line.path, line.pathLength, s->key, s->keyLength);
      break;
    case LINE_DELETE_KEY:
      anyKey = true;
      inKey = false;
      if (KeyWithin(s->key, s->keyLength, line.path, line.pathLength)) {
        s->keyExists = false;
        s->valueFound = false;
      }
      break;
    case LINE_OTHER_ROOT:
      anyKey = true;
      inKey = false;
      break;
    case LINE_VALUE:
    case LINE_DELETE_VALUE:
      if (!anyKey) {
        WarnSkipped(r, "value before any key");
      } else if (inKey && s->value != nullptr && NameIs(line.name, s->value)) {
        s->valueFound = line.kind == LINE_VALUE;
        s->valueOffset = r->offset;
        s->valueSize = line.size;
      }
      break;
    case LINE_BAD:
      WarnSkipped(r, line.reason);
      if (text[0] == '[') {
        inKey = false;
        anyKey = true;
      }
      break;
    }
  }
  if (!r->warn)
    return;
  if (r->warnings > MAX_WARNINGS)
    fprintf(stderr, "zoruda2: %s: %lu more warnings not shown\n", r->fileName,
            r->warnings - MAX_WARNINGS);
  if (ferror(r->file))
    fprintf(stderr, "zoruda2: %s:%lu: read error; the rest of the file is not read\n",
            r->fileName, r->lines);
  else if (r->cutOff)
    fprintf(stderr, "zoruda2: %s: larger than 64 MiB; the rest of the file is not read\n",
            r->fileName);
}

const char *RegistryFileName() {
  const char *name = getenv(FILE_VARIABLE);
  return name != nullptr && name[0] != '\0' ? name : DEFAULT_FILE;
}

// A key handle is its slot number plus one, so that no open key is null.
RegistryKey HandleOf(int slot) {
  return reinterpret_cast<RegistryKey>(static_cast<intptr_t>(slot) + 1);
}

int SlotOf(RegistryKey key) { return static_cast<int>(reinterpret_cast<intptr_t>(key) - 1); }

bool IsOpen(RegistryKey key) {
  int slot = SlotOf(key);
  return slot >= 0 && slot < MAX_OPEN_KEYS && g_keys[slot].used;
}

} // namespace

RegistryKey RegistryOpenKey(const char *subKey) {
  if (subKey == nullptr)
    return NO_REGISTRY_KEY;
  size_t keyLength = strlen(subKey);
  const char *fileName = RegistryFileName();
  if (keyLength >= KEY_CHARS || !ValidKeyPath(subKey, keyLength) ||
      strlen(fileName) >= FILE_NAME_CHARS)
    return NO_REGISTRY_KEY;
  int key = 0;
  while (key < MAX_OPEN_KEYS && g_keys[key].used)
    ++key;
  if (key == MAX_OPEN_KEYS)
    return NO_REGISTRY_KEY;

  Search s{subKey, keyLength, nullptr, keyLength == 0, false, 0, 0};
  Reader r;
  if (OpenFile(&r, fileName, true)) {
    Scan(&r, &s);
    fclose(r.file);
  }
  if (!s.keyExists)
    return NO_REGISTRY_KEY;
  g_keys[key].used = true;
  memcpy(g_keys[key].file, fileName, strlen(fileName) + 1);
  memcpy(g_keys[key].path, subKey, keyLength + 1);
  return HandleOf(key);
}

bool RegistryQueryValue(RegistryKey key, const char *valueName, uint8_t *buffer,
                        uint32_t *size) {
  if (!IsOpen(key) || size == nullptr)
    return false;
  const OpenKey &open = g_keys[SlotOf(key)];
  Reader r;
  if (!OpenFile(&r, open.file, false))
    return false;
  // A missing name asks for the default value, as does "".
  Search s{open.path, strlen(open.path), valueName != nullptr ? valueName : "",
           false, false, 0, 0};
  Scan(&r, &s);
  bool stored = false;
  uint32_t capacity = buffer != nullptr ? *size : 0;
  if (s.valueFound && s.valueSize > capacity) {
    *size = s.valueSize;
  } else if (s.valueFound && fseek(r.file, s.valueOffset, SEEK_SET) == 0 &&
             ReadLogical(&r) == READ_LINE) {
    // Read the line that set the value once more, now into the buffer.
    size_t length;
    char *text = TrimLine(&r, &length);
    Line line{};
    ParseLine(text, length, &line);
    uint32_t count;
    const char *reason;
    if (line.kind == LINE_VALUE && line.size == s.valueSize &&
        DecodeData(line.data, buffer, capacity, &count, &reason)) {
      *size = count;
      stored = true;
    }
  }
  fclose(r.file);
  return stored;
}

void RegistryCloseKey(RegistryKey key) {
  if (IsOpen(key))
    g_keys[SlotOf(key)].used = false;
}
