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
// The lines' syntax and what each means for a search are registry_lines.*;
// here are the file, its logical lines and the table of open keys. The
// service keeps its state in file-level buffers: it is meant for one thread
// at a time (the program reads the registry from its main thread).
#include "platform/registry.h"

#include "platform/diagnostic.h"
#include "platform/posix/registry_lines.h"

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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
    Diagnostic("%s:%lu: %s", r->fileName, r->number, what);
}

void WarnSkipped(Reader *r, const char *why) {
  if (ShowWarning(r))
    Diagnostic("%s:%lu: %s; line skipped", r->fileName, r->number, why);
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
  while (part.last == '\\' && RegContinues(g_line)) {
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
      Diagnostic("%s: %s; registry taken as empty", fileName, strerror(errno));
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    if (warn)
      Diagnostic("%s: %s; registry taken as empty", fileName, strerror(errno));
    close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    if (warn)
      Diagnostic("%s: %s, not a regular file; registry taken as empty", fileName,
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
      Diagnostic("%s: %s; registry taken as empty", fileName, strerror(errno));
  } else if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF) ||
             (b[0] > 0 && b[1] == 0)) {
    if (warn)
      Diagnostic("%s: UTF-16 text, not read; save the file as UTF-8 or ASCII; "
                 "registry taken as empty",
                 fileName);
  } else if (fseek(r->file, b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0, SEEK_SET) ==
             0) {
    return true;
  }
  fclose(r->file);
  r->file = nullptr;
  return false;
}

// Reads the file to its end (or its limit) through the search, with the
// warnings for lines that are skipped.
void Scan(Reader *r, RegSearch *s) {
  for (ReadResult result; (result = ReadLogical(r)) != READ_END;) {
    bool first = r->number == 1;
    size_t length;
    char *text = TrimLine(r, &length);
    if (result != READ_LINE) {
      WarnSkipped(r, result == READ_TOO_LONG ? "line longer than 65535 characters"
                                             : "line holds a zero byte");
      RegSearchUnreadable(s, text[0] == '[');
      continue;
    }
    if (first && RegIsHeader(text))
      continue;
    RegLine line;
    RegParseLine(text, length, &line);
    if (first) {
      if (line.kind == REG_LINE_BAD) {
        WarnSkipped(r, "first line is not \"Windows Registry Editor Version 5.00\" or "
                       "\"REGEDIT4\"");
        continue;
      }
      Warn(r, "header line \"Windows Registry Editor Version 5.00\" missing; reading on");
    }
    if (const char *skipped = RegSearchLine(s, line, r->offset))
      WarnSkipped(r, skipped);
  }
  if (!r->warn)
    return;
  if (r->warnings > MAX_WARNINGS)
    Diagnostic("%s: %lu more warnings not shown", r->fileName, r->warnings - MAX_WARNINGS);
  if (ferror(r->file))
    Diagnostic("%s:%lu: read error; the rest of the file is not read", r->fileName, r->lines);
  else if (r->cutOff)
    Diagnostic("%s: larger than 64 MiB; the rest of the file is not read", r->fileName);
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
  if (keyLength >= KEY_CHARS || !RegValidKeyPath(subKey, keyLength) ||
      strlen(fileName) >= FILE_NAME_CHARS)
    return NO_REGISTRY_KEY;
  int key = 0;
  while (key < MAX_OPEN_KEYS && g_keys[key].used)
    ++key;
  if (key == MAX_OPEN_KEYS)
    return NO_REGISTRY_KEY;

  RegSearch s = RegSearchStart(subKey, keyLength, nullptr);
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
                        uint32_t *size, uint32_t *type) {
  if (!IsOpen(key) || size == nullptr)
    return false;
  const OpenKey &open = g_keys[SlotOf(key)];
  Reader r;
  if (!OpenFile(&r, open.file, false))
    return false;
  // A missing name asks for the default value, as does "".
  RegSearch s = RegSearchStart(open.path, strlen(open.path), valueName != nullptr ? valueName : "");
  Scan(&r, &s);
  bool stored = false;
  uint32_t capacity = buffer != nullptr ? *size : 0;
  if (s.valueFound && s.valueSize > capacity) {
    *size = s.valueSize;
  } else if (s.valueFound && fseek(r.file, s.valuePosition, SEEK_SET) == 0 &&
             ReadLogical(&r) == READ_LINE) {
    // Read the line that set the value once more, now into the buffer.
    size_t length;
    char *text = TrimLine(&r, &length);
    RegLine line;
    RegParseLine(text, length, &line);
    uint32_t count;
    const char *reason;
    if (line.kind == REG_LINE_VALUE && line.size == s.valueSize &&
        RegDecodeData(line.data, buffer, capacity, &count, &reason)) {
      *size = count;
      if (type != nullptr)
        *type = line.type;
      stored = true;
    }
  }
  fclose(r.file);
  return stored;
}

// Two passes: the names below the key that any key line mentions, in file
// order, then each kept only when a search finds its key (a later deletion
// takes it away again).
unsigned RegistrySubKeys(RegistryKey key, char (*names)[REGISTRY_NAME_CHARS + 1], unsigned most) {
  if (!IsOpen(key))
    return 0;
  const OpenKey &open = g_keys[SlotOf(key)];
  size_t keyLength = strlen(open.path);
  size_t skip = keyLength > 0 ? keyLength + 1 : 0; // the key's path and its backslash
  Reader r;
  if (!OpenFile(&r, open.file, false))
    return 0;
  unsigned count = 0;
  for (ReadResult result; count < most && (result = ReadLogical(&r)) != READ_END;) {
    size_t length;
    char *text = TrimLine(&r, &length);
    RegLine line;
    if (result != READ_LINE || text[0] != '[')
      continue;
    RegParseLine(text, length, &line);
    if (line.kind != REG_LINE_KEY || line.pathLength <= skip ||
        !RegKeyWithin(line.path, line.pathLength, open.path, keyLength))
      continue;
    const char *name = line.path + skip;
    const char *end = static_cast<const char *>(memchr(name, '\\', line.pathLength - skip));
    size_t nameLength = end != nullptr ? static_cast<size_t>(end - name) : line.pathLength - skip;
    bool known = nameLength > REGISTRY_NAME_CHARS;
    for (unsigned i = 0; i < count && !known; ++i)
      known = RegSameName(names[i], strlen(names[i]), name, nameLength);
    if (known)
      continue;
    memcpy(names[count], name, nameLength);
    names[count++][nameLength] = '\0';
  }
  fclose(r.file);
  unsigned kept = 0;
  for (unsigned i = 0; i < count; ++i) {
    char path[KEY_CHARS + REGISTRY_NAME_CHARS + 2];
    snprintf(path, sizeof path, "%s%s%s", open.path, keyLength > 0 ? "\\" : "", names[i]);
    RegSearch search = RegSearchStart(path, strlen(path), nullptr);
    if (OpenFile(&r, open.file, false)) {
      Scan(&r, &search);
      fclose(r.file);
    }
    if (search.keyExists && kept++ != i)
      memcpy(names[kept - 1], names[i], sizeof names[i]);
  }
  return kept;
}

void RegistryCloseKey(RegistryKey key) {
  if (IsOpen(key))
    g_keys[SlotOf(key)].used = false;
}

// The file is written by hand for this system: an expandable text is taken
// as it stands.
bool RegistryExpandText(const char *text, char *out, uint32_t capacity) {
  size_t length = strlen(text);
  if (length >= capacity)
    return false;
  memcpy(out, text, length + 1);
  return true;
}
