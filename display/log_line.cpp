/*
 * Writes and reads candump log lines. FormatLogLine builds a line field by field with PutDecimal
 * and FormatFrameText; ParseLogLine checks the time stamp by hand, splits the name and frame words
 * with NextWord and hands the frame word, copied and terminated, to ParseFrameText.
 */
#include "display/log_line.h"

#include <cstring>

namespace {

// Writes value in decimal, at least width digits.
char *PutDecimal(char *out, uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width)
    digits[n++] = '0';
  while (n > 0)
    *out++ = digits[--n];
  return out;
}

// Seconds of a time stamp: at most 12 digits, so that microseconds fit.
constexpr unsigned MAX_SECOND_DIGITS = 12;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next run of characters other than blanks after *p, and its length;
// *p moves past it.
const char *NextWord(const char **p, size_t *length) {
  const char *q = *p;
  while (IsBlank(*q))
    ++q;
  const char *word = q;
  while (*q != '\0' && !IsBlank(*q))
    ++q;
  *length = static_cast<size_t>(q - word);
  *p = q;
  return word;
}

} // namespace

size_t FormatLogLine(uint64_t timeUs, const char *name, const TextFrame *frame, char *out,
                     LogDirection direction) {
  char *p = out;
  *p++ = '(';
  // Example: timeUs 1734000000123456 gives "(1734000000.123456)"; smaller seconds are padded to
  // ten digits.
  p = PutDecimal(p, timeUs / 1000000, 10);
  *p++ = '.';
  p = PutDecimal(p, timeUs % 1000000, 6);
  *p++ = ')';
  *p++ = ' ';
  // A longer name is cut at LOG_NAME_CHARS, which keeps the line within LOG_LINE_SIZE.
  for (size_t i = 0; i < LOG_NAME_CHARS && name[i] != '\0'; ++i)
    *p++ = name[i];
  *p++ = ' ';
  p += FormatFrameText(frame, p);
  if (direction != LOG_NO_DIRECTION && (frame->canId & CANID_ERR_FLAG) == 0) {
    *p++ = ' ';
    *p++ = direction == LOG_SENT ? 'T' : 'R';
  }
  *p++ = '\n';
  *p = '\0';
  return static_cast<size_t>(p - out);
}

bool ParseLogLine(const char *text, size_t length, LogLine *line, const char **reason) {
  *reason = nullptr;
  memset(line, 0, sizeof *line);
  // A line not starting with '(' is a comment: false with *reason still null.
  if (length == 0 || text[0] != '(')
    return false;
  if (memchr(text, '\0', length) != nullptr) {
    *reason = "a zero byte in the line";
    return false;
  }
  const char *const STAMP = "the time stamp must be (SECONDS.MICROSECONDS), six decimals";
  const char *p = text + 1;
  uint64_t seconds = 0, micros = 0;
  unsigned digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    // Twelve digits keep seconds * 1000000 + micros below 10^18, within int64_t.
    if (digits == MAX_SECOND_DIGITS) {
      *reason = "the time stamp has more than 12 digits of seconds";
      return false;
    }
    seconds = seconds * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (digits == 0 || *p++ != '.') {
    *reason = STAMP;
    return false;
  }
  for (digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits)
    micros = micros * 10 + static_cast<uint64_t>(*p - '0');
  if (digits != 6 || *p++ != ')') {
    *reason = STAMP;
    return false;
  }
  // Example: "(1.000001) can0 123#01 T" gives timeUs 1000001, name "can0" and frame "123#01"; the
  // " T" is never read.
  line->timeUs = static_cast<int64_t>(seconds * 1000000u + micros);
  if (!IsBlank(*p)) {
    *reason = "a blank and the interface name must follow the time stamp";
    return false;
  }
  size_t nameLength;
  const char *name = NextWord(&p, &nameLength);
  if (nameLength == 0) {
    *reason = "no interface name after the time stamp";
    return false;
  }
  if (nameLength > LOG_NAME_CHARS) {
    *reason = "an interface name has at most 15 characters";
    return false;
  }
  // The name's terminator comes from the memset of line above.
  memcpy(line->name, name, nameLength);
  size_t frameLength;
  const char *frame = NextWord(&p, &frameLength);
  if (frameLength == 0) {
    *reason = "no frame after the interface name";
    return false;
  }
  // The copy ends the frame at its word, so ParseFrameText never sees the blanks and text that
  // follow it.
  char frameText[LOG_READ_CHARS + 1];
  memcpy(frameText, frame, frameLength);
  frameText[frameLength] = '\0';
  if (const char *why = ParseFrameText(frameText, &line->frame)) {
    *reason = why;
    return false;
  }
  return true;
}

