/*
 * Turns a frame to be sent into either null or a single refusal text. The checks run in a fixed
 * order: flag bits, then the identifier range, then the length. The first rule that fails names
 * the reason. TextFrameSendRefusal maps SocketCAN's flag bits to the send flags and strips them
 * from canId, so both entry points get SendFrameRefusal's wording.
 */
#include "protocol/frame_check.h"

const char *CanIdRefusal(uint32_t id, bool extended) {
  if (!extended && id > CANID_SFF_MASK)
    return "a standard identifier (3 digits) is at most 7FF";
  if (extended && id > CANID_EFF_MASK)
    return "an extended identifier (8 digits) is at most 1FFFFFFF";
  return nullptr;
}

const char *FrameLengthRefusal(bool remote, unsigned length) {
  if (length <= 8)
    return nullptr;
  return remote ? "a remote frame's length is one digit, 0 to 8" : "more than 8 data bytes";
}

const char *SendFrameRefusal(uint32_t id, uint8_t flags, unsigned length) {
  if (flags & ~SEND_FLAGS_KNOWN)
    return "unknown flag bits: a frame is standard or extended, data or remote";
  if (flags & SEND_FLAG_ERROR)
    return "an error frame cannot be sent";
  // The identifier's range depends on the extended bit, so the flags are read first. For example,
  // 0x800 passes as extended but is refused as standard.
  if (const char *why = CanIdRefusal(id, (flags & SEND_FLAG_EXTENDED) != 0))
    return why;
  return FrameLengthRefusal((flags & SEND_FLAG_REMOTE) != 0, length);
}

const char *TextFrameSendRefusal(const TextFrame *frame) {
  uint32_t canId = frame->canId;
  bool extended = (canId & CANID_EFF_FLAG) != 0;
  uint8_t flags = static_cast<uint8_t>((extended ? SEND_FLAG_EXTENDED : 0) |
                                       (canId & CANID_RTR_FLAG ? SEND_FLAG_REMOTE : 0) |
                                       (canId & CANID_ERR_FLAG ? SEND_FLAG_ERROR : 0));
  uint32_t id = canId & ~(CANID_EFF_FLAG | CANID_RTR_FLAG | CANID_ERR_FLAG);
  return SendFrameRefusal(id, flags, frame->len);
}
