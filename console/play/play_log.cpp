/*
 * Holds the play options and what is known of the log in file-level state, checks the whole file
 * once, then rereads it line by line while it plays. The Take*Option functions fill g_path and
 * g_log, and CheckPlayOptions then runs CheckFile. CheckFile parses every line, places interface
 * names on channels, counts frames, takes one pass's length from PlayDeadline and records the
 * file's stamp before closing it. PlayLogOpen reopens the file for a run and keeps it only if
 * PlayReaderStillChecked agrees. PlayLogNext then yields frames, skips, the end of a pass, or a
 * reason the file no longer matches the check. The check and the play share g_reader and g_line.
 */
#include "console/play/play_log.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/decimal.h"
#include "console/options.h"
#include "console/play/play_line.h"
#include "console/play/play_reader.h"
#include "console/print.h"
#include "platform/compiler.h"
#include "platform/file_read.h"

namespace {

// One hour in microseconds, the largest --play-gap, which is 3600000 ms.
constexpr uint64_t MAX_GAP_US = 3600ull * 1000000u;
// What a line names its file by in messages.
constexpr int SHOWN_PATH_CHARS = 60;
constexpr size_t PATH_CHARS = 1023;

char g_path[PATH_CHARS + 1];
PlayLog g_log;

PlayReader g_reader;
char g_line[LOG_READ_CHARS + 2]; // a CR before the LF is no part of the line

// The file as messages name it: its last SHOWN_PATH_CHARS characters, the
// control characters among them made visible.
const char *ShownPath() {
  // Static, so the returned text stays valid after the call, but each call overwrites it; it has
  // room for "...", four characters per shown character and the terminator.
  static char shown[4 * SHOWN_PATH_CHARS + 4];
  size_t length = strlen(g_path);
  // Example: a path of 100 characters starts at 100 - 57 = 43, so "..." plus the last 57
  // characters make 60 in all.
  size_t from = length <= SHOWN_PATH_CHARS ? 0 : length - (SHOWN_PATH_CHARS - 3);
  size_t n = from == 0 ? 0 : static_cast<size_t>(snprintf(shown, sizeof shown, "..."));
  VisibleText(g_path + from, shown + n, sizeof shown - n);
  return shown;
}

// Linear search that returns -1 for a name not given by --play-map; TakePlayMapOption uses it to
// find names assigned twice.
int MapIndex(const char *name) {
  for (unsigned i = 0; i < g_log.mapCount; ++i)
    if (strcmp(g_log.map[i].name, name) == 0)
      return static_cast<int>(i);
  return -1;
}

// The index in names is the channel, because names are stored in the order the log first uses
// them.
int NameIndex(const char *name) {
  for (unsigned i = 0; i < g_log.nameCount; ++i)
    if (strcmp(g_log.names[i], name) == 0)
      return static_cast<int>(i);
  return -1;
}

// Only READ_FILE_OPENED yields null; READ_FILE_FAILED and any value not listed fall through to the
// general text.
const char *OpenProblem(ReadFileOpenResult result) {
  switch (result) {
  case READ_FILE_OPENED:
    return nullptr;
  case READ_FILE_MISSING:
    return "no such file";
  case READ_FILE_DIRECTORY:
    return "a folder, not a log";
  case READ_FILE_NOT_REGULAR:
    return "not a regular file (a log is read twice: checked, then played)";
  case READ_FILE_DENIED:
    return "no right to read it";
  case READ_FILE_FAILED:
    break;
  }
  return "cannot be opened";
}

bool Refuse(char *reason, const char *format, ...) ZR_PRINTF_FORMAT(2, 3);
// Always returns false, so a caller can return it or assign it to ok in one step.
bool Refuse(char *reason, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(reason, OPTION_REASON_SIZE, format, args);
  va_end(args);
  return false;
}

// The whole file, once: every line good, every name placed.
bool CheckFile(char *reason) {
  // Taken once, because ShownPath's static buffer is reused for every message.
  const char *path = ShownPath();
  ReadFileOpenResult opened = ReadFileOpen(g_path, &g_reader.file);
  if (opened != READ_FILE_OPENED)
    return Refuse(reason, "%s: %s", path, OpenProblem(opened));
  g_reader.watched = false;
  PlayReaderRewind(&g_reader);
  ReadFileStamp before;
  // A stamp taken before and after reading lets the check notice a file that changed under it.
  bool stamped = ReadFileStampOf(g_reader.file, &before);
  PlayTiming timing;
  PlayTimingStart(&timing, 0);
  uint64_t skipped = 0;
  bool ok = true;
  size_t length;
  bool tooLong;
  while (ok && PlayReaderNextLine(&g_reader, g_line, &length, &tooLong)) {
    uint64_t number = g_reader.lineNumber;
    if (tooLong) {
      ok = Refuse(reason, "%s line %" PRIu64 ": longer than %zu characters", path, number,
                  LOG_READ_CHARS);
      break;
    }
    LogLine line;
    const char *why;
    // A line that fails with no reason is a comment and is passed over; any other failure ends the
    // loop through ok.
    if (!ParseLogLine(g_line, length, &line, &why)) {
      if (why != nullptr)
        ok = Refuse(reason, "%s line %" PRIu64 ": %s", path, number, why);
      continue;
    }
    // Marked seen before error frames are skipped, so a mapped name that has only error frames
    // still counts as present.
    int mapped = MapIndex(line.name);
    if (mapped >= 0)
      g_log.map[mapped].seen = true;
    if (line.frame.canId & CANID_ERR_FLAG) {
      ++skipped;
      continue;
    }
    int channel;
    if (g_log.mapCount > 0) {
      if (mapped < 0) {
        ++skipped;
        continue;
      }
      channel = g_log.map[mapped].channel;
    } else {
      channel = NameIndex(line.name);
      // Once every channel has a name, an unknown name is refused rather than placed.
      if (channel < 0 && g_log.nameCount == CHANNEL_COUNT) {
        char shown[CHANNEL_COUNT + 1][4 * LOG_NAME_CHARS + 1];
        ok = Refuse(reason,
                    "%s line %" PRIu64 ": a third interface, %s (%s and %s play on channels 0 "
                    "and 1; choose with --play-map)",
                    path, number, VisibleText(line.name, shown[0], sizeof shown[0]),
                    VisibleText(g_log.names[0], shown[1], sizeof shown[1]),
                    VisibleText(g_log.names[1], shown[2], sizeof shown[2]));
        break;
      }
      if (channel < 0) {
        // A new name takes the next free channel: the first name goes to 0, the second to 1.
        channel = static_cast<int>(g_log.nameCount);
        memcpy(g_log.names[g_log.nameCount++], line.name, sizeof line.name);
      }
    }
    g_log.uses[channel] = true;
    ++g_log.frames;
    // The same arithmetic the play uses, started at 0, so afterwards timing.previous is the last
    // frame's deadline, which is one pass's length. Example: stamps 10.0 s and 12.5 s give 2.5 s.
    PlayDeadline(&timing, line.timeUs, g_log.noTime, static_cast<int64_t>(g_log.gapUs));
  }
  if (ok && g_reader.failed)
    ok = Refuse(reason, "%s: read error %lu", path, ReadFileLastError());
  // The stamp after reading must match the one before, and the bytes read must equal the file
  // size; g_reader.checked keeps that stamp for the reopen.
  if (ok && (!stamped || !ReadFileStampOf(g_reader.file, &g_reader.checked) ||
             !SameReadFileStamp(before, g_reader.checked) || g_reader.bytes != g_reader.checked.size))
    ok = Refuse(reason, "%s changed while it was checked", path);
  // Every --play-map name must occur in the file, or the check fails.
  for (unsigned i = 0; ok && i < g_log.mapCount; ++i)
    if (!g_log.map[i].seen) {
      char shown[4 * LOG_NAME_CHARS + 1];
      ok = Refuse(reason, "--play-map names %s, which %s does not have",
                  VisibleText(g_log.map[i].name, shown, sizeof shown), path);
    }
  if (ok && g_log.frames == 0)
    ok = Refuse(reason, "%s has no frame to play (%" PRIu64 " skipped)", path, skipped);
  g_log.lengthUs = timing.previous;
  // The last line number, which Progress takes as the line total for its percentage.
  g_log.lines = g_reader.lineNumber;
  ReadFileClose(g_reader.file);
  // Marks the file closed, so PlayLogIsOpen is false until PlayLogOpen.
  g_reader.file = NO_READ_FILE;
  return ok;
}

} // namespace

const PlayLog *PlayLogInfo() { return &g_log; }

const char *PlayShownPath() { return ShownPath(); }

const char *PlayLogOpen() {
  const char *problem = OpenProblem(ReadFileOpen(g_path, &g_reader.file));
  if (problem != nullptr)
    return problem;
  g_reader.watched = true;
  // The reopened file must still match the stamp the check recorded, otherwise the run gets a
  // reason and the file is closed.
  if (!PlayReaderStillChecked(&g_reader)) {
    PlayLogClose();
    return "changed since it was checked";
  }
  return nullptr;
}

bool PlayLogIsOpen() { return g_reader.file != NO_READ_FILE; }

void PlayLogClose() {
  ReadFileClose(g_reader.file);
  g_reader.file = NO_READ_FILE;
}

void PlayLogRewind() { PlayReaderRewind(&g_reader); }

uint64_t PlayLogLineNumber() { return g_reader.lineNumber; }

// Applies CheckFile's rules again; anything the check would have refused now means the file
// changed, and it is returned as PLAY_READ_CHANGED with the reason written into why.
PlayRead PlayLogNext(LogLine *line, unsigned *channel, char *why) {
  const size_t WHY_SIZE = ERROR_TEXT_CHARS + 1;
  size_t length;
  bool tooLong;
  for (;;) {
    if (!PlayReaderNextLine(&g_reader, g_line, &length, &tooLong)) {
      // With no change and no read error, the reader simply reached the end of a pass.
      if (!g_reader.changed && !g_reader.failed)
        return PLAY_READ_END;
      snprintf(why, WHY_SIZE, "%s at line %" PRIu64,
               g_reader.changed ? "the file changed; stopped" : "read error", g_reader.lineNumber + 1);
      return PLAY_READ_CHANGED;
    }
    uint64_t number = g_reader.lineNumber;
    if (tooLong) {
      snprintf(why, WHY_SIZE, "line %" PRIu64 " too long: the file changed", number);
      return PLAY_READ_CHANGED;
    }
    const char *reason;
    if (!ParseLogLine(g_line, length, line, &reason)) {
      if (reason == nullptr)
        continue; // a comment
      snprintf(why, WHY_SIZE, "line %" PRIu64 ": %s", number, reason);
      return PLAY_READ_CHANGED;
    }
    if (line->frame.canId & CANID_ERR_FLAG)
      return PLAY_READ_SKIPPED;
    // With a map, unmapped names are skipped, as they were during the check.
    if (g_log.mapCount > 0) {
      int mapped = MapIndex(line->name);
      if (mapped < 0)
        return PLAY_READ_SKIPPED;
      *channel = g_log.map[mapped].channel;
      return PLAY_READ_FRAME;
    }
    // Without a map, a name must be one the check already placed on a channel.
    int index = NameIndex(line->name);
    if (index < 0) {
      snprintf(why, WHY_SIZE, "line %" PRIu64 ": new interface %s: the file changed", number,
               line->name);
      return PLAY_READ_CHANGED;
    }
    *channel = static_cast<unsigned>(index);
    return PLAY_READ_FRAME;
  }
}

bool TakePlayOption(const char *value, char *reason) {
  size_t length = strlen(value);
  // Accepts 1 to PATH_CHARS characters; memcpy copies the terminator too.
  if (length == 0 || length > PATH_CHARS)
    return Refuse(reason, "the file name must have 1 to %zu characters", PATH_CHARS);
  memcpy(g_path, value, length + 1);
  g_log.wanted = true;
  return true;
}

bool TakePlayMapOption(const char *value, char *reason) {
  const char *p = value;
  for (;;) {
    const char *equals = strchr(p, '=');
    const char *comma = strchr(p, ',');
    size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - p) : 0;
    // Each assignment needs a non-empty name before an '=' that comes before the next comma.
    if (equals == nullptr || (comma != nullptr && comma < equals) || nameLength == 0)
      return Refuse(reason, "'%.60s': assignments are NAME=chN, separated by commas (can0=ch1)",
                    value);
    if (nameLength > LOG_NAME_CHARS)
      return Refuse(reason, "'%.*s': an interface name has at most 15 characters",
                    static_cast<int>(nameLength > 60 ? 60 : nameLength), p);
    const char *ch = equals + 1;
    // After '=' comes exactly ch0 or ch1, then the end or a comma. Example: "can0=ch1,vcan=ch0"
    // gives can0 on channel 1, and p moves to "vcan=ch0".
    if (ch[0] != 'c' || ch[1] != 'h' || (ch[2] != '0' && ch[2] != '1') ||
        (ch[3] != '\0' && ch[3] != ','))
      return Refuse(reason, "'%.60s': a channel is ch0 or ch1", value);
    // Zeroed, so the bytes after the copied name are zero and strcmp in MapIndex stops there.
    PlayMapEntry entry{};
    memcpy(entry.name, p, nameLength);
    entry.channel = static_cast<uint8_t>(ch[2] - '0');
    // g_log.map persists across repeated --play-map options, so a name cannot be given twice
    // across them either.
    if (MapIndex(entry.name) >= 0)
      return Refuse(reason, "%s is assigned twice", entry.name);
    if (g_log.mapCount == PLAY_MAP_MAX)
      return Refuse(reason, "at most %u assignments", PLAY_MAP_MAX);
    g_log.map[g_log.mapCount++] = entry;
    if (ch[3] == '\0')
      return true;
    p = ch + 4;
  }
}

bool TakePlayLoopOption(const char *value, char *reason) {
  // "i" stores 0, which play.cpp treats as playing over and over.
  if (strcmp(value, "i") == 0) {
    g_log.loops = 0;
    return true;
  }
  uint64_t n;
  const char *end = ReadDecimal(value, 0, UINT32_MAX, &n);
  // The whole value must be a whole number from 1 to UINT32_MAX.
  if (end == nullptr || *end != '\0' || n == 0)
    return Refuse(reason, "'%.40s': a number of passes, 1 or more, or i for ever", value);
  g_log.loops = n;
  return true;
}

bool TakePlayGapOption(const char *value, char *reason) {
  // Milliseconds with up to three decimals become microseconds, so "2.5" is stored as 2500.
  const char *end = ReadDecimal(value, 3, MAX_GAP_US, &g_log.gapUs); // microseconds
  if (end == nullptr || *end != '\0')
    return Refuse(reason, "'%.40s': milliseconds, 0 to 3600000, at most three decimals", value);
  return true;
}

bool TakePlayNoTimeOption(const char *, char *) {
  g_log.noTime = true;
  return true;
}

const char *PlayFilePath() { return g_log.wanted ? g_path : nullptr; }

bool CheckPlayOptions(char *reason) {
  if (!g_log.wanted) {
    // Without --play, any other play option that was set is refused.
    if (g_log.mapCount > 0 || g_log.loops != 1 || g_log.gapUs != 0 || g_log.noTime)
      return Refuse(reason, "--play-map, --play-loop, --play-gap and --play-no-time need --play");
    return true;
  }
  return CheckFile(reason);
}

