#include "console/record/log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/feature.h"
#include "console/frame_time.h"
#include "console/print.h"
#include "console/record/filter.h"
#include "display/log_line.h"
#include "platform/file.h"
#include "platform/output.h"
#include "protocol/objects.h"

namespace {

using Steady = std::chrono::steady_clock;

// Lines wait in the buffer at most this long: a file watched as it grows
// has each frame within a second, a loop's pass late included.
constexpr uint32_t FLUSH_AFTER_MS = 500;
constexpr size_t BUFFER_SIZE = 1 << 16;
constexpr size_t DEFAULT_PATH_SIZE = 64;
// The default name is never an existing file's: a suffix -1 up to this
// makes it one of its own.
constexpr unsigned MAX_NAME_SUFFIX = 9999;
// What --log=- names the log by on the screen.
const char STANDARD_OUTPUT_NAME[] = "standard output";

// ---- the options ----
bool g_enabled;
const char *g_path; // null: the default name
bool g_toStandardOutput; // --log=-
bool g_errorFrames;      // --log-errors
bool g_directions;       // --log-direction
char g_givenNames[CHANNEL_COUNT][LOG_NAME_CHARS + 1];
unsigned g_givenNameCount;
char g_defaultPath[DEFAULT_PATH_SIZE];
unsigned g_runsOpened; // the first run creates the file, later runs append
// What standard output was, taken for the log once for the process.
FileHandle g_standardOutput = NO_FILE;

// ---- the run ----
FileHandle g_file = NO_FILE;
const char *g_activePath;
char g_names[CHANNEL_COUNT][LOG_NAME_CHARS + 1];
char g_buffer[BUFFER_SIZE];
size_t g_used;
uint64_t g_pendingLines;
Steady::time_point g_oldestPending;
uint64_t g_fileSize; // bytes of whole lines in the file
uint64_t g_lines;    // written this run
uint64_t g_lost;     // lost this run
// The interface's receiver-overflow reports this run: frames lost before the
// program, as many as they counted, more when one did not count them all.
uint64_t g_overflows;
uint64_t g_overflowFrames;
bool g_overflowUncounted;
bool g_failureTold;
bool g_failed; // lines were lost, or a write failed

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.';
}

// The file's name as the lines show it: control characters as escapes.
const char *ShownPath() {
  static char shown[1001];
  return VisibleText(g_activePath, shown, sizeof shown);
}

void TellFailure(const char *reason) {
  if (g_failureTold)
    return;
  g_failureTold = true;
  char line[1100 + FILE_REASON_SIZE];
  snprintf(line, sizeof line, "Log file: writing to %.1000s failed (%s): log lines are lost\n",
           ShownPath(), reason);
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
  g_used = 0;
  g_pendingLines = 0;
}

void AppendLine(int64_t timeUs, const char *name, const TextFrame *frame, LogDirection direction) {
  if (g_used + LOG_LINE_SIZE > BUFFER_SIZE)
    WriteBuffer();
  if (g_used == 0)
    g_oldestPending = Steady::now();
  g_used += FormatLogLine(timeUs > 0 ? static_cast<uint64_t>(timeUs) : 0, name, frame,
                          g_buffer + g_used, direction);
  ++g_pendingLines;
}

// With --log-direction: a transmit confirmation is a frame the channel sent,
// every other frame one it received (an error frame's line has none).
LogDirection DirectionOf(const uint8_t *object) {
  if (!g_directions)
    return LOG_NO_DIRECTION;
  uint8_t oid = object[OBJ_OID];
  return oid == OID_CANL2_TX_CONFIRM || oid == OID_CANL2_TX_CONFIRM_TS ? LOG_SENT : LOG_RECEIVED;
}

// Creates the file of the default name, zoruda2-<local time>.log, once for
// the process; a name some file has already gets a suffix (-1, -2, ...), so
// that no file the user did not name is replaced. The name is shown once.
FileHandle CreateDefault(char *reason) {
  time_t now = time(nullptr);
  const tm *local = localtime(&now);
  char stem[DEFAULT_PATH_SIZE - 16];
  if (local == nullptr || strftime(stem, sizeof stem, "zoruda2-%Y-%m-%d_%H%M%S", local) == 0)
    snprintf(stem, sizeof stem, "zoruda2-%lld", static_cast<long long>(now));
  FileHandle file = NO_FILE;
  for (unsigned suffix = 0; suffix <= MAX_NAME_SUFFIX; ++suffix) {
    if (suffix == 0)
      snprintf(g_defaultPath, sizeof g_defaultPath, "%s.log", stem);
    else
      snprintf(g_defaultPath, sizeof g_defaultPath, "%s-%u.log", stem, suffix);
    bool exists = false;
    file = FileCreateNew(g_defaultPath, &exists, reason);
    if (!exists)
      break;
  }
  PrintFormat("Log file: %s\n", g_defaultPath);
  return file;
}

// The run's file: standard output, the file named, or the default one (made
// by the first run, appended to by later ones).
FileHandle OpenRunFile(char *reason) {
  if (g_toStandardOutput) {
    g_activePath = STANDARD_OUTPUT_NAME;
    return g_standardOutput;
  }
  g_activePath = g_path != nullptr ? g_path : g_defaultPath;
  if (g_path == nullptr && g_runsOpened == 0)
    return CreateDefault(reason);
  return FileOpenForWriting(g_activePath, g_runsOpened > 0, &g_fileSize, reason);
}

} // namespace

bool TakeLogOption(const char *value, char *reason) {
  if (value != nullptr && value[0] == '\0') {
    snprintf(reason, OPTION_REASON_SIZE, "the file name is empty (--log alone takes the default)");
    return false;
  }
  g_enabled = true;
  FrameTimeUse();
  g_toStandardOutput = value != nullptr && strcmp(value, "-") == 0;
  g_path = g_toStandardOutput ? nullptr : value;
  return true;
}

bool LogTakesStandardOutput() { return g_toStandardOutput; }

bool TakeLogErrorsOption(const char *, char *) {
  g_errorFrames = true;
  return true;
}

bool TakeLogDirectionOption(const char *, char *) {
  g_directions = true;
  return true;
}

bool CheckLogOptions(char *reason) {
  if (g_errorFrames && !g_enabled) {
    snprintf(reason, OPTION_REASON_SIZE, "--log-errors needs --log");
    return false;
  }
  if (g_directions && !g_enabled) {
    snprintf(reason, OPTION_REASON_SIZE, "--log-direction needs --log");
    return false;
  }
  const char *played = FeaturesAskFileRead();
  if (g_path != nullptr && played != nullptr && FilesSame(g_path, played)) {
    snprintf(reason, OPTION_REASON_SIZE, "%.1000s is the file --play reads: the log would destroy it",
             g_path);
    return false;
  }
  if (g_toStandardOutput && g_standardOutput == NO_FILE) {
    char why[FILE_REASON_SIZE];
    g_standardOutput = OutHandOverStandardOutput(why);
    if (g_standardOutput == NO_FILE) {
      snprintf(reason, OPTION_REASON_SIZE, "standard output cannot take the log (%.100s)", why);
      return false;
    }
  }
  return true;
}

bool TakeLogNamesOption(const char *value, char *reason) {
  g_givenNameCount = 0;
  const char *p = value;
  for (;;) {
    size_t length = strcspn(p, ",");
    if (g_givenNameCount == CHANNEL_COUNT) {
      snprintf(reason, OPTION_REASON_SIZE, "at most %u names, one a channel", CHANNEL_COUNT);
      return false;
    }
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
  if (g_givenNameCount == 2 && strcmp(g_givenNames[0], g_givenNames[1]) == 0) {
    snprintf(reason, OPTION_REASON_SIZE, "the channels need different names");
    return false;
  }
  return true;
}

bool LogOn() { return g_file != NO_FILE; }

bool LogFailed() { return g_failed; }

void LogRunBegin(const RunConfig *config, ErrorText text) {
  g_failed = false;
  // Last of what can refuse a run: a run that does not start makes no file.
  if (!g_enabled || !ErrorTextEmpty(text))
    return;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    if (c < g_givenNameCount)
      memcpy(g_names[c], g_givenNames[c], sizeof g_names[c]);
    else
      snprintf(g_names[c], sizeof g_names[c], "can%u", 2u * config->boardNumber + c);
  }
  if (config->channelCount == 2 && strcmp(g_names[0], g_names[1]) == 0) {
    FormatErrorText(text, "log file: both channels would be %s (--log-names A,B)", g_names[0]);
    return;
  }
  char reason[FILE_REASON_SIZE];
  g_fileSize = 0;
  g_file = OpenRunFile(reason);
  if (g_file == NO_FILE) {
    // The run's error text is short: the whole path goes to standard error.
    FormatErrorText(text, "log file not opened (%s): %s", reason, ShownPath());
    char line[1100 + FILE_REASON_SIZE];
    snprintf(line, sizeof line, "zoruda2: log file %.1000s not opened: %s\n", ShownPath(),
             reason);
    OutError(line);
    return;
  }
  ++g_runsOpened;
  g_used = 0;
  g_pendingLines = 0;
  g_lines = 0;
  g_lost = 0;
  g_overflows = 0;
  g_overflowFrames = 0;
  g_overflowUncounted = false;
  g_failureTold = false;
}

void LogObject(const uint8_t *object, const TextFrame *frame, int64_t timeUs) {
  if (!LogOn() || object[OBJ_GID] != GID_CANL2 || frame == nullptr)
    return;
  uint8_t channel = object[CH_CHANNEL];
  if (channel >= CHANNEL_COUNT)
    return;
  // Error frames, as candump logs them: asked for, or passed by a filter's
  // error mask.
  if ((frame->canId & CANID_ERR_FLAG) != 0 && !g_errorFrames && !FilterOn())
    return;
  AppendLine(timeUs, g_names[channel], frame, DirectionOf(object));
}

uint32_t LogDue() {
  if (!LogOn() || g_used == 0)
    return UINT32_MAX;
  auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - g_oldestPending)
          .count();
  if (waited >= FLUSH_AFTER_MS) {
    WriteBuffer();
    return UINT32_MAX;
  }
  return FLUSH_AFTER_MS - static_cast<uint32_t>(waited);
}

void LogQueueDropped(uint8_t, uint32_t count) {
  if (LogOn())
    g_lost += count;
}

void LogInterfaceOverflow(const uint8_t *object) {
  if (!LogOn())
    return;
  uint32_t lost;
  bool uncounted;
  ReadOverflowLoss(object, &lost, &uncounted);
  ++g_overflows;
  g_overflowFrames += lost;
  g_overflowUncounted = g_overflowUncounted || uncounted;
}

void LogRunEnd() {
  if (!LogOn())
    return;
  WriteBuffer();
  char reason[FILE_REASON_SIZE];
  // Standard output stays the log's for the runs after r.
  if (g_file != g_standardOutput && !FileClose(g_file, reason))
    TellFailure(reason);
  g_file = NO_FILE;
  // What the interface lost is told apart from the lines the log lost: an
  // overflow report is not one frame.
  char overflows[160] = "";
  if (g_overflows > 0) {
    auto reports = static_cast<unsigned long long>(g_overflows);
    auto frames = static_cast<unsigned long long>(g_overflowFrames);
    int n =
        snprintf(overflows, sizeof overflows, "; %llu receive overflow%s reported by the interface",
                 reports, reports == 1 ? "" : "s");
    if (n > 0 && size_t(n) < sizeof overflows) {
      if (frames == 0 && g_overflowUncounted)
        snprintf(overflows + n, sizeof overflows - n, "; frames lost there not counted by it");
      else
        snprintf(overflows + n, sizeof overflows - n, ", %s%llu frame%s lost there",
                 g_overflowUncounted ? "at least " : "", frames, frames == 1 ? "" : "s");
    }
  }
  PrintFormat("Log file: %s: %llu line%s, %llu lost%s\n", ShownPath(),
              static_cast<unsigned long long>(g_lines), g_lines == 1 ? "" : "s",
              static_cast<unsigned long long>(g_lost), overflows);
  if (g_lost > 0 || g_failureTold)
    g_failed = true;
}
