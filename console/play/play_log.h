// The log a play reads (console/play/play.h): the play's options, the check of
// the whole file before anything starts, and the reading of its frames, one
// at a time, while it plays. Shared by play_log.cpp and play.cpp only.
#pragma once
#include <cstdint>

#include "display/log_line.h"

constexpr unsigned PLAY_MAP_MAX = 8;

struct PlayMapEntry {
  char name[LOG_NAME_CHARS + 1];
  uint8_t channel;
  bool seen; // the log has a frame of this interface
};

// What the options asked for and what the check found.
struct PlayLog {
  // settings
  bool wanted;
  PlayMapEntry map[PLAY_MAP_MAX];
  unsigned mapCount;
  uint64_t loops = 1; // 0: until stopped
  uint64_t gapUs;
  bool noTime;
  // found by the check; without a map the log's first two interface names,
  // for channels 0 and 1
  char names[CHANNEL_COUNT][LOG_NAME_CHARS + 1];
  unsigned nameCount;
  uint64_t frames; // frames to send per pass
  uint64_t lines;  // of the file, comments included
  bool uses[CHANNEL_COUNT];
  int64_t lengthUs; // of one pass
};
const PlayLog *PlayLogInfo();

// The file as messages name it: its last 60 characters.
const char *PlayShownPath();

// Opens the file for a run; null, or why it cannot be opened.
const char *PlayLogOpen();
bool PlayLogIsOpen();
void PlayLogClose();
// Back to the first line.
void PlayLogRewind();
// The number of the line read last.
uint64_t PlayLogLineNumber();

enum PlayRead {
  PLAY_READ_FRAME,   // *line and *channel filled
  PLAY_READ_SKIPPED, // an error frame, or an interface no channel plays
  PLAY_READ_END,     // the end of the file
  PLAY_READ_CHANGED, // the file is not what was checked: why says how
};
// The next frame line of the file, comments passed over. why holds
// ERROR_TEXT_CHARS + 1 bytes.
PlayRead PlayLogNext(LogLine *line, unsigned *channel, char *why);
