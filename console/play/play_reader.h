// A log read a piece at a time, line by line. While it plays every read is
// held against the file as its check read it: bytes read after a change are
// never used.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/log_line.h"
#include "platform/file_read.h"

constexpr size_t PLAY_READ_CHUNK = 16384;

struct PlayReader {
  ReadFileHandle file = NO_READ_FILE;
  char buffer[PLAY_READ_CHUNK];
  size_t pos, end;
  bool atEnd, failed;
  uint64_t lineNumber;
  uint64_t bytes; // read since the rewind
  bool watched, changed; // held against checked; the file changed
  ReadFileStamp checked; // the file as the check read it
};

// Back to the first line.
void PlayReaderRewind(PlayReader *r);
// The file is still the one the check read.
bool PlayReaderStillChecked(const PlayReader *r);
// The next line, without its line end (a CR before it is dropped too). False
// at the end of the file, on a read error (r->failed) or a change
// (r->changed). A line longer than LOG_READ_CHARS without its line end is
// cut and *tooLong set. line holds LOG_READ_CHARS + 2 bytes.
bool PlayReaderNextLine(PlayReader *r, char *line, size_t *length, bool *tooLong);
