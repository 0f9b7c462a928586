/*
 * Writes CAN frames as text lines to a log file for --log, naming each channel from --log-names or
 * "can" with a board-based number. Lines collect in a 64 KiB buffer. The buffer is written when
 * the next line might not fit, when its oldest line has waited a second (LogDue), or at run end.
 * Each channel has its own LogClock that turns device stamps into wall time. LogRunBegin opens the
 * file: the first run creates it and later runs append. LogRunEnd writes the rest, closes the file
 * and prints the counts of lines written and lost.
 */
#include "console/log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/batch.h"
#include "protocol/log_clock.h"
#include "console/options.h"
#include "console/print.h"
#include "display/log_line.h"
#include "platform/file.h"
#include "platform/output.h"
#include "protocol/objects.h"

namespace {

using Steady = std::chrono::steady_clock;

// Lines wait in the buffer at most this long.
constexpr uint32_t FLUSH_AFTER_MS = 1000;
// AppendLine flushes before any line that might not fit, so a line of LOG_LINE_SIZE bytes always
// has room after the flush.
constexpr size_t BUFFER_SIZE = 1 << 16;
constexpr size_t DEFAULT_PATH_SIZE = 64;

// ---- the options ----
bool g_enabled;
const char *g_path; // null: the default name
char g_givenNames[CHANNEL_COUNT][LOG_NAME_CHARS + 1];
unsigned g_givenNameCount;
char g_defaultPath[DEFAULT_PATH_SIZE];
unsigned g_runsOpened; // the first run creates the file, later runs append

// ---- the run ----
FileHandle g_file = NO_FILE;
const char *g_activePath;
char g_names[CHANNEL_COUNT][LOG_NAME_CHARS + 1];
LogClock g_clock[CHANNEL_COUNT];
char g_buffer[BUFFER_SIZE];
size_t g_used;
uint64_t g_pendingLines;
Steady::time_point g_oldestPending;
uint64_t g_fileSize; // bytes of whole lines in the file
uint64_t g_lines;    // written this run
uint64_t g_lost;     // lost this run
// Limits failure reports to one per run; LogRunBegin resets it.
bool g_failureTold;

int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.';
}

void TellFailure(const char *reason) {
  if (g_failureTold)
    return;
  g_failureTold = true;
  // The path is cut to 1000 characters by %.1000s, which leaves room in the line for the fixed
  // text and the reason.
  char line[1100 + FILE_REASON_SIZE];
  snprintf(line, sizeof line, "Log file: writing to %.1000s failed (%s): log lines are lost\n",
           g_activePath, reason);
  PrintText(line);
  OutError(line);
}

// Hands the buffer to the file. After a failure the whole lines that reached
// the file stay, a piece of a line is cut off again, and the rest is lost.
void WriteBuffer() {
  if (g_used == 0)
    return;
  char reason[FILE_REASON_SIZE] = "";
  size_t written = FileWrite(g_file, g_buffer, g_used, reason);
  if (written == g_used) {
    g_fileSize += written;
    g_lines += g_pendingLines;
  } else {
    // Walks back to the last newline inside what was written. Example: three pending 10-byte
    // lines, 25 bytes written: whole is 20, kept 2, one line lost, and the 5 stray bytes are cut
    // off the file.
    size_t whole = written;
    while (whole > 0 && g_buffer[whole - 1] != '\n')
      --whole;
    uint64_t kept = 0;
    for (size_t i = 0; i < whole; ++i)
      kept += g_buffer[i] == '\n';
    g_lines += kept;
    g_lost += g_pendingLines - kept;
    g_fileSize += whole;
    char cutReason[FILE_REASON_SIZE];
    if (written > whole)
      FileTruncate(g_file, g_fileSize, cutReason);
    TellFailure(reason);
  }
  // The buffer is emptied even after a failure; lines that were not written stay counted in g_lost
  // and are not retried.
  g_used = 0;
  g_pendingLines = 0;
}

void AppendLine(int64_t timeUs, const char *name, const TextFrame *frame) {
  // Flushing first means each line goes to the file whole, never split across two writes.
  if (g_used + LOG_LINE_SIZE > BUFFER_SIZE)
    WriteBuffer();
  // The first line into an empty buffer starts the one-second wait that LogDue measures.
  if (g_used == 0)
    g_oldestPending = Steady::now();
  // A time of zero or below is written as 0, since the line format takes an unsigned count of
  // microseconds.
  g_used += FormatLogLine(timeUs > 0 ? static_cast<uint64_t>(timeUs) : 0, name, frame,
                          g_buffer + g_used);
  ++g_pendingLines;
}

const char *DefaultPath() {
  // The default name is made once per program run. Later runs reuse it and so append to the same
  // file. It is printed only when made.
  if (g_defaultPath[0] == '\0') {
    time_t now = time(nullptr);
    const tm *local = localtime(&now);
    // If local time or strftime fails, the name falls back to the raw seconds since 1970.
    if (local == nullptr ||
        strftime(g_defaultPath, sizeof g_defaultPath, "zoruda2-%Y-%m-%d_%H%M%S.log", local) == 0)
      snprintf(g_defaultPath, sizeof g_defaultPath, "zoruda2-%lld.log",
               static_cast<long long>(now));
    PrintFormat("Log file: %s\n", g_defaultPath);
  }
  return g_defaultPath;
}

} // namespace

bool TakeLogOption(const char *value, char *reason) {
  // A null value is --log alone and means the default path; an empty value, as in "--log=", is
  // refused.
  if (value != nullptr && value[0] == '\0') {
    snprintf(reason, OPTION_REASON_SIZE, "the file name is empty (--log alone takes the default)");
    return false;
  }
  g_enabled = true;
  g_path = value;
  return true;
}

bool TakeLogNamesOption(const char *value, char *reason) {
  // Resets the count, so a new value replaces earlier names. Pieces are split at commas: for
  // "a,b", a is stored, p moves past the comma, then b is stored at the end.
  g_givenNameCount = 0;
  const char *p = value;
  for (;;) {
    size_t length = strcspn(p, ",");
    // Checked before a piece is stored, so a third name is refused even when it is well formed.
    if (g_givenNameCount == CHANNEL_COUNT) {
      snprintf(reason, OPTION_REASON_SIZE, "at most %u names, one a channel", CHANNEL_COUNT);
      return false;
    }
    // Empty pieces, as in "a,,b" or a trailing comma in "a,", are refused here.
    if (length == 0 || length > LOG_NAME_CHARS) {
      snprintf(reason, OPTION_REASON_SIZE, "a name has 1 to %zu characters: '%.*s'",
               LOG_NAME_CHARS, static_cast<int>(length > 40 ? 40 : length), p);
      return false;
    }
    for (size_t i = 0; i < length; ++i) {
      if (!NameCharacter(p[i])) {
        snprintf(reason, OPTION_REASON_SIZE,
                 "a name has letters, digits, '_', '-' and '.' only: '%.*s'",
                 static_cast<int>(length), p);
        return false;
      }
    }
    char *name = g_givenNames[g_givenNameCount++];
    memcpy(name, p, length);
    name[length] = '\0';
    if (p[length] == '\0')
      break;
    p += length + 1;
  }
  // Only given names are compared here; a clash with a default name is caught in LogRunBegin.
  if (g_givenNameCount == 2 && strcmp(g_givenNames[0], g_givenNames[1]) == 0) {
    snprintf(reason, OPTION_REASON_SIZE, "the channels need different names");
    return false;
  }
  return true;
}

bool LogOn() { return g_file != NO_FILE; }

void LogRunBegin(const RunConfig *config, ErrorText text) {
  if (!g_enabled)
    return;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    // Channels without a given name become "can" plus 2 × boardNumber + c; board 1 gives can2 and
    // can3.
    if (c < g_givenNameCount)
      memcpy(g_names[c], g_givenNames[c], sizeof g_names[c]);
    else
      snprintf(g_names[c], sizeof g_names[c], "can%u", 2u * config->boardNumber + c);
  }
  // Checked only when the run sets up both channels; with one channel a clashing second name is
  // never written.
  if (config->channelCount == 2 && strcmp(g_names[0], g_names[1]) == 0) {
    FormatErrorText(text, "log file: both channels would be %s (--log-names A,B)", g_names[0]);
    return;
  }
  g_activePath = g_path != nullptr ? g_path : DefaultPath();
  char reason[FILE_REASON_SIZE];
  // The second argument asks to append once an earlier run has opened the file.
  g_file = FileOpenForWriting(g_activePath, g_runsOpened > 0, &g_fileSize, reason);
  if (g_file == NO_FILE) {
    // The run's error text is short: the whole path goes to standard error.
    FormatErrorText(text, "log file not opened (%s): %s", reason, g_activePath);
    char line[1100 + FILE_REASON_SIZE];
    snprintf(line, sizeof line, "zoruda2: log file %.1000s not opened: %s\n", g_activePath,
             reason);
    OutError(line);
    return;
  }
  // Counted only after a successful open, so after a failed first open the next run still creates
  // the file.
  ++g_runsOpened;
  g_used = 0;
  g_pendingLines = 0;
  g_lines = 0;
  g_lost = 0;
  g_failureTold = false;
  int64_t now = WallClockUs();
  // Every channel's clock starts from now with the default resolution until a set-up answer gives
  // the channel's own.
  for (LogClock &clock : g_clock)
    LogClockOpen(&clock, now, DEFAULT_TIME_STAMP_RES_US);
}

void LogDriverOpened() {
  if (!LogOn())
    return;
  int64_t now = WallClockUs();
  // Opened again when the driver answers, replacing the start set at run begin.
  for (LogClock &clock : g_clock)
    LogClockOpen(&clock, now, DEFAULT_TIME_STAMP_RES_US);
}

void LogObject(const uint8_t *object, const TextFrame *frame) {
  if (!LogOn() || object[OBJ_GID] != GID_CANL2)
    return;
  uint8_t channel = object[CH_CHANNEL];
  if (channel >= CHANNEL_COUNT)
    return;
  if (object[OBJ_OID] == OID_CANL2_SETUP_ANSWER) {
    LogClockResolution(&g_clock[channel], GetU16(object + SA_TIME_STAMP_RES));
    return;
  }
  // Objects of the group that are not frames only update clocks; they write no line.
  if (frame == nullptr)
    return;
  uint32_t stamp = 0;
  bool stamped = ObjectTimeStamp(object, &stamp);
  AppendLine(LogClockTime(&g_clock[channel], stamped, stamp, WallClockUs()), g_names[channel],
             frame);
  if (stamped)
    LogClockShareZero(g_clock, CHANNEL_COUNT);
}

uint32_t LogDue() {
  // UINT32_MAX means nothing is due, either because no file is open or because the buffer is
  // empty.
  if (!LogOn() || g_used == 0)
    return UINT32_MAX;
  auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - g_oldestPending)
          .count();
  if (waited >= FLUSH_AFTER_MS) {
    WriteBuffer();
    return UINT32_MAX;
  }
  // Milliseconds until the oldest line reaches FLUSH_AFTER_MS; after 300 ms of waiting this
  // returns 700.
  return FLUSH_AFTER_MS - static_cast<uint32_t>(waited);
}

void LogRunEnd() {
  if (!LogOn())
    return;
  WriteBuffer();
  char reason[FILE_REASON_SIZE];
  if (!FileClose(g_file, reason))
    TellFailure(reason);
  g_file = NO_FILE;
  PrintFormat("Log file: %s: %llu lines, %llu lost\n", g_activePath,
              static_cast<unsigned long long>(g_lines), static_cast<unsigned long long>(g_lost));
  // Any lost line or reported failure marks the batch as failed.
  if (g_lost > 0 || g_failureTold)
    BatchNoteFailure();
}
