// CAN frames as text in the notation of the Linux CAN tools, the one that
// candump writes into its log files and cansend reads:
//
//   123#DEADBEEF     standard frame: 3 hex digits, then 0 to 8 data bytes
//   1ABCDEF0#0102    extended frame: 8 hex digits
//   123#R  7FF#R4    remote frame, with its data length when not 0
//   20000004#0004000000000000   error frame: CAN_ERR_FLAG set in 8 digits
//
// Identifiers carry SocketCAN's flag bits (TextFrame, protocol/log_frame.h),
// so that error frames and filters mean what they mean to those tools. Data
// bytes are written in upper case without separators; a '.' between bytes is
// accepted when reading.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/log_frame.h"

// Longest text of one frame, terminator included ("1FFFFFFF#" and 16 digits).
constexpr size_t FRAME_TEXT_SIZE = 32;

// Writes the frame's text into out (FRAME_TEXT_SIZE bytes) and returns its
// length. A data length above 8 is written as 8.
size_t FormatFrameText(const TextFrame *frame, char *out);

// Reads one frame text. Returns null on success, otherwise a short reason
// ("the identifier must have 3 or 8 hex digits"). Stricter than the tools
// only where they would silently take something else than was written: a
// standard identifier above 7FF, more than 8 data bytes, anything after the
// frame.
const char *ParseFrameText(const char *text, TextFrame *frame);
