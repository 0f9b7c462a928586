/*
 * Converts CAN frames between TextFrame and the tools' text notation. FormatFrameText picks the
 * identifier's width from its flags, then writes an 'R' with a length digit or the data bytes;
 * ParseFrameText reads that notation back, sets the flags the width implies and passes on the
 * refusal texts of protocol/frame_check.h.
 */
#include "display/frame_text.h"

#include <cstring>

#include "protocol/frame_check.h"

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

int Nibble(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Writes value as digits hex digits, most significant first.
char *PutHex(char *out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i)
    *out++ = HEX_DIGITS[(value >> (4 * i)) & 0xF];
  return out;
}

} // namespace

size_t FormatFrameText(const TextFrame *frame, char *out) {
  char *p = out;
  uint32_t id = frame->canId;
  // An error frame keeps its error flag and class bits in 8 digits; otherwise the EFF flag alone
  // chooses 8 digits over 3, and other flag bits are masked off.
  if (id & CANID_ERR_FLAG)
    p = PutHex(p, id & (CANID_ERR_MASK | CANID_ERR_FLAG), 8);
  else if (id & CANID_EFF_FLAG)
    p = PutHex(p, id & CANID_EFF_MASK, 8);
  else
    p = PutHex(p, id & CANID_SFF_MASK, 3);
  *p++ = '#';
  // Capping at 8 keeps the text within FRAME_TEXT_SIZE: "1FFFFFFF#" and 16 digits.
  uint8_t len = frame->len > 8 ? 8 : frame->len;
  // Example: id 0x123 with the RTR flag and len 4 gives "123#R4"; with len 0 just "123#R".
  if ((id & CANID_RTR_FLAG) && !(id & CANID_ERR_FLAG)) {
    *p++ = 'R';
    if (len != 0)
      *p++ = HEX_DIGITS[len];
  } else {
    for (uint8_t i = 0; i < len; ++i) {
      *p++ = HEX_DIGITS[frame->data[i] >> 4];
      *p++ = HEX_DIGITS[frame->data[i] & 0xF];
    }
  }
  *p = '\0';
  return static_cast<size_t>(p - out);
}

const char *ParseFrameText(const char *text, TextFrame *frame) {
  memset(frame, 0, sizeof *frame);
  size_t digits = 0;
  uint32_t id = 0;
  // A ninth hex digit is refused at digits == 8, so id never needs more than 32 bits.
  for (; text[digits] != '#'; ++digits) {
    int n = Nibble(text[digits]);
    if (n < 0 || digits == 8)
      return text[digits] == '\0' ? "no '#' after the identifier"
                                  : "the identifier must have 3 or 8 hex digits";
    id = id << 4 | static_cast<uint32_t>(n);
  }
  if (digits == 3) {
    if (const char *why = CanIdRefusal(id, false))
      return why;
  } else if (digits == 8) {
    // An 8-digit id with the error flag, such as 20000004, skips the identifier check and gets no
    // EFF flag.
    if (!(id & CANID_ERR_FLAG)) {
      if (const char *why = CanIdRefusal(id, true))
        return why;
      id |= CANID_EFF_FLAG;
    }
  } else {
    return "the identifier must have 3 or 8 hex digits";
  }
  const char *p = text + digits + 1;
  if (*p == '#')
    return "CAN FD frames (##) cannot be sent through this interface";
  if (*p == 'R' || *p == 'r') {
    if (id & CANID_ERR_FLAG)
      return "an error frame cannot be a remote frame";
    frame->canId = id | CANID_RTR_FLAG;
    ++p;
    if (*p != '\0') {
      int n = Nibble(*p);
      // Anything but a digit reads as no length of 0 to 8.
      if (const char *why = FrameLengthRefusal(true, n < 0 ? 16u : unsigned(n)))
        return why;
      frame->len = static_cast<uint8_t>(n);
      ++p;
    }
    return *p == '\0' ? nullptr : "unexpected text after the remote frame's length";
  }
  frame->canId = id;
  uint8_t len = 0;
  for (;;) {
    if (*p == '.') // one optional separator before each byte, and at the end
      ++p;
    if (*p == '\0')
      break;
    int high = Nibble(p[0]);
    int low = high < 0 ? -1 : Nibble(p[1]);
    if (low < 0)
      return "data must be pairs of hex digits, optionally separated by '.'";
    // The count is checked before the byte is stored, so no byte is written for a count
    // FrameLengthRefusal refuses.
    if (const char *why = FrameLengthRefusal(false, len + 1u))
      return why;
    frame->data[len++] = static_cast<uint8_t>(high << 4 | low);
    p += 2;
  }
  frame->len = len;
  return nullptr;
}
