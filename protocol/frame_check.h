// The one check of a frame that is to go on the bus, whichever way it came:
// the frame text of --send and of the view's prompt (display/frame_text.h),
// the C library's zr_send, the python-can interface over it. Each refusal
// has one reason, the same words wherever the frame came from; null means
// the frame can be sent as it is, nothing in it cut down or dropped.
#pragma once
#include <cstdint>

#include "protocol/log_frame.h"

// What a frame to send is, bit by bit (the C library's zr_frame flags have
// the same values).
constexpr uint8_t SEND_FLAG_EXTENDED = 0x01; // 29-bit identifier
constexpr uint8_t SEND_FLAG_REMOTE = 0x02;
constexpr uint8_t SEND_FLAG_ERROR = 0x04; // an error frame: never sent
constexpr uint8_t SEND_FLAGS_KNOWN = SEND_FLAG_EXTENDED | SEND_FLAG_REMOTE | SEND_FLAG_ERROR;

// A standard identifier is at most 7FF, an extended one at most 1FFFFFFF.
const char *CanIdRefusal(uint32_t id, bool extended);

// A data frame carries 0 to 8 bytes; a remote frame asks for 0 to 8.
const char *FrameLengthRefusal(bool remote, unsigned length);

// The whole check, in this order: the flag bits (unknown ones, an error
// frame), the identifier, the length.
const char *SendFrameRefusal(uint32_t id, uint8_t flags, unsigned length);

// The same for a frame in SocketCAN's terms: canId with its flag bits.
const char *TextFrameSendRefusal(const TextFrame *frame);
