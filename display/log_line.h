// Log lines as candump -l writes them, which canplayer, python-can and
// Wireshark read; written for --log, read back for --play:
//
//   (1734000000.123456) can0 123#DEADBEEF
//
// the time in seconds since 1970 with exactly six decimals (the seconds at
// least ten digits, zero-padded), one blank, the channel's name, one blank,
// the frame (display/frame_text.h), a line feed. Asked for, the frame's
// direction goes before the line feed as python-can's log writer puts it:
// " R" for a received frame, " T" for one the channel sent, nothing after an
// error frame:
//
//   (1734000000.123456) can0 123#DEADBEEF T
//
// Which frame an object stands for, error frames included, is
// protocol/log_frame.h's. A line is read as canplayer reads it: blanks or
// tabs between the fields, anything after the frame (a direction too)
// ignored, a line not beginning with "(" a comment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/frame_text.h"
#include "protocol/log_frame.h"

// A channel's name in a log: 1 to LOG_NAME_CHARS characters.
constexpr size_t LOG_NAME_CHARS = 15;

// The longest line, terminator included.
constexpr size_t LOG_LINE_SIZE = 1 + 20 + 1 + 6 + 2 + LOG_NAME_CHARS + 1 + FRAME_TEXT_SIZE + 2 + 1;

// What follows the frame: nothing (candump's line), or its direction.
enum LogDirection : uint8_t { LOG_NO_DIRECTION, LOG_RECEIVED, LOG_SENT };

// Writes the line of a frame at timeUs (microseconds since 1970) into out
// (LOG_LINE_SIZE bytes) and returns its length, line feed included. An error
// frame gets no direction.
size_t FormatLogLine(uint64_t timeUs, const char *name, const TextFrame *frame, char *out,
                     LogDirection direction = LOG_NO_DIRECTION);

// The longest line read, line end not counted.
constexpr size_t LOG_READ_CHARS = 400;

struct LogLine {
  int64_t timeUs; // time stamp, microseconds
  char name[LOG_NAME_CHARS + 1];
  TextFrame frame;
};

// Reads one line, without its line end, terminated at text[length]. True for a frame line, with
// *line filled; false with *reason null for a comment, with the reason for a line that begins like
// a frame and is not one.
bool ParseLogLine(const char *text, size_t length, LogLine *line, const char **reason);
