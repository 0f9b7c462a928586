/*
 * Reads a log file a piece at a time and hands it out line by line, each piece landing in the
 * reader's buffer, with pos and end marking what is still unread. While the reader is watched,
 * each piece is checked against the file's stamp from the check. A final count of bytes at the end
 * catches a file that shrank or grew. Rewind resets every counter before the next pass.
 */
#include "console/play/play_reader.h"

#include <cstring>

namespace {

// Reads the next piece; false at the end of the file, on a read error
// (r->failed) or, while watched, when the file changed (r->changed).
bool ReadPiece(PlayReader *r) {
  long got = ReadFileSome(r->file, r->buffer, sizeof r->buffer);
  r->failed = got < 0;
  r->bytes += got > 0 ? static_cast<uint64_t>(got) : 0;
  // A piece with bytes must still carry the checked stamp. At the end of the file (got 0), the
  // bytes read since the rewind must equal the checked size.
  r->changed = r->watched && !r->failed &&
               (got > 0 ? !PlayReaderStillChecked(r) : r->bytes != r->checked.size);
  r->atEnd = got == 0;
  r->pos = 0;
  r->end = got > 0 ? static_cast<size_t>(got) : 0;
  return got > 0 && !r->changed;
}

} // namespace

void PlayReaderRewind(PlayReader *r) {
  r->pos = r->end = 0;
  r->atEnd = false;
  r->failed = false;
  r->changed = false;
  r->lineNumber = 0;
  r->bytes = 0;
  if (!ReadFileRewind(r->file))
    r->failed = true;
}

bool PlayReaderStillChecked(const PlayReader *r) {
  ReadFileStamp now;
  return ReadFileStampOf(r->file, &now) && SameReadFileStamp(now, r->checked);
}

bool PlayReaderNextLine(PlayReader *r, char *line, size_t *length, bool *tooLong) {
  size_t n = 0;
  bool any = false;
  *tooLong = false;
  for (;;) {
    if (r->pos == r->end) {
      // After a zero-byte read, no further read is tried.
      if (r->atEnd)
        break;
      if (!ReadPiece(r)) {
        if (r->failed || r->changed)
          return false;
        break;
      }
    }
    any = true;
    const char *from = r->buffer + r->pos;
    size_t left = r->end - r->pos;
    const char *newline = static_cast<const char *>(memchr(from, '\n', left));
    size_t take = newline != nullptr ? static_cast<size_t>(newline - from) : left;
    // Room is one past LOG_READ_CHARS so that a line of exactly LOG_READ_CHARS characters plus a
    // CR is copied whole and is not marked too long.
    size_t room = LOG_READ_CHARS + 1 - n; // one more: the CR of a CR LF
    if (take > room) {
      *tooLong = true;
      take = room;
    }
    memcpy(line + n, from, take);
    n += take;
    if (newline != nullptr) {
      // The position moves past the newline, not past what was copied, so the cut rest of an
      // overlong line is skipped. Without a newline, room reaches 0 and later bytes are dropped
      // until one comes.
      r->pos += static_cast<size_t>(newline - from) + 1;
      break;
    }
    r->pos = r->end;
  }
  // A last line without a newline still counts; nothing at all read means the end.
  if (!any)
    return false;
  if (n > 0 && line[n - 1] == '\r')
    --n;
  // A line of LOG_READ_CHARS + 1 characters that ends in no CR is cut here.
  if (n > LOG_READ_CHARS) {
    *tooLong = true;
    n = LOG_READ_CHARS;
  }
  line[n] = '\0';
  *length = n;
  ++r->lineNumber;
  return true;
}
