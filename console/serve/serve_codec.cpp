/*
 * Reads and writes the text of the socketcand protocol for the server. ServeTokenize cuts a byte
 * stream into "< ... >" messages, keeping a partial message in its ServeTokenizer across calls.
 * ServeSessionTake splits a message into words, checks them against the session's mode and the
 * SYNTAX table, and fills a ServeCommand with the action, reply, frame and error reason, updating
 * the session's mode on open and mode switches. Frame data goes through the --send text parser, so
 * both paths accept and refuse the same frames. The formatters turn a TextFrame or a reason into
 * "< frame ... >" or "< error ... >" text, and ServeParseEndpoint reads ADDRESS:PORT.
 */
#include "console/serve/serve_codec.h"

#include <cstdio>
#include <cstring>

#include "display/frame_text.h"
#include "platform/socket.h"

namespace {

// Upper case, so every identifier and byte written here is in upper-case hex.
const char HEX_DIGITS[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Takes either case; callers treat -1 as a refusal.
int Nibble(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// ---- the words of a message ----

constexpr unsigned MOST_WORDS = 16;

// Points into the message and is not terminated, so it is compared by length.
struct Word {
  const char *text;
  size_t length;
};

// tooMany is set when a 17th word is found; words past the 16th are not stored.
struct Words {
  Word word[MOST_WORDS];
  unsigned count;
  bool tooMany;
};

// The words between the message's '<' and '>'.
void Split(const char *message, size_t length, Words *words) {
  words->count = 0;
  words->tooMany = false;
  // Skips the leading '<' and stops before the trailing '>', so the message must start and end
  // with them. For example, "< send 123 >" gives the words "send" and "123".
  const char *p = message + 1;
  const char *end = message + length - 1;
  while (p < end) {
    while (p < end && IsBlank(*p))
      ++p;
    if (p == end)
      break;
    const char *start = p;
    while (p < end && !IsBlank(*p))
      ++p;
    if (words->count == MOST_WORDS) {
      words->tooMany = true;
      return;
    }
    words->word[words->count++] = Word{start, static_cast<size_t>(p - start)};
  }
}

// Compares lengths first, so a prefix such as "sen" never matches "send".
bool Is(const Word &word, const char *text) {
  return strlen(text) == word.length && memcmp(word.text, text, word.length) == 0;
}

// Accepts digits only, with no sign. At most 10 digits keeps v below 10^10, so it cannot overflow
// before the max check. For example, "4294967296" passes the loop but fails a max of UINT32_MAX.
bool ReadUnsigned(const Word &word, uint64_t max, uint64_t *value) {
  if (word.length == 0 || word.length > 10)
    return false;
  uint64_t v = 0;
  for (size_t i = 0; i < word.length; ++i) {
    if (word.text[i] < '0' || word.text[i] > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(word.text[i] - '0');
  }
  if (v > max)
    return false;
  *value = v;
  return true;
}

// SECS USECS as microseconds.
bool ReadTime(const Word &secs, const Word &usecs, uint64_t *us) {
  // Because secs is at most UINT32_MAX, s * 1000000 stays below 2^53. For example, "1" and
  // "500000" give 1500000.
  uint64_t s, u;
  if (!ReadUnsigned(secs, UINT32_MAX, &s) || !ReadUnsigned(usecs, 999999, &u))
    return false;
  *us = s * 1000000 + u;
  return true;
}

// ---- identifiers and data in the notation of --send ----

// The longest frame text built here: 8 digits, '#', 16 digits.
constexpr size_t NOTATION_SIZE = 8 + 1 + 2 * 8 + 1;

// The protocol's identifier as cansend writes it: 8 digits an extended
// identifier; fewer a standard one (3 digits) when the value fits 11 bits,
// otherwise an extended one (8 digits).
const char *NotationId(const Word &word, char *out, size_t *length) {
  if (word.length == 0 || word.length > 8)
    return "the identifier has 1 to 8 hex digits";
  uint32_t value = 0;
  for (size_t i = 0; i < word.length; ++i) {
    int n = Nibble(word.text[i]);
    if (n < 0)
      return "the identifier is hexadecimal";
    value = value << 4 | static_cast<uint32_t>(n);
  }
  // Eight digits are copied as written, so "00000123" stays extended even though its value fits 11
  // bits.
  if (word.length == 8) {
    memcpy(out, word.text, 8);
    *length = 8;
    return nullptr;
  }
  // Examples: "1" gives "001", "7ff" gives "7FF", and "800" (0x800, above the 11-bit mask) gives
  // "00000800".
  int digits = value <= CANID_SFF_MASK ? 3 : 8;
  for (int i = digits - 1; i >= 0; --i)
    *out++ = HEX_DIGITS[(value >> (4 * i)) & 0xF];
  *length = static_cast<size_t>(digits);
  return nullptr;
}

// LEN and its bytes (data or masks) from words[first]: LEN decimal, then as
// many words of one or two hex digits.
const char *ReadBytes(const Words &words, unsigned first, uint8_t *bytes, uint8_t *count) {
  uint64_t length;
  // Needs words[first] to exist. The callers keep first below count through SYNTAX's least, so the
  // subtraction below cannot wrap. The count check comes before the size check, so "3 11 22" with
  // a wrong count is told the count, not the size.
  if (!ReadUnsigned(words.word[first], 99, &length))
    return "the length is a decimal number";
  if (words.count - first - 1 != length)
    return "the length is not the number of bytes that follow";
  if (length > 8)
    return "more than 8 data bytes";
  for (unsigned i = 0; i < length; ++i) {
    const Word &w = words.word[first + 1 + i];
    // A single digit is the low nibble: "A" gives 0x0A. "4f" gives 0x4F, and "123" is refused.
    int high = w.length >= 1 ? Nibble(w.text[0]) : -1;
    int low = w.length == 2 ? Nibble(w.text[1]) : 0;
    if (w.length > 2 || high < 0 || low < 0)
      return "each byte is one or two hex digits";
    bytes[i] = static_cast<uint8_t>(w.length == 2 ? high << 4 | low : high);
  }
  *count = static_cast<uint8_t>(length);
  return nullptr;
}

// The frame that ID and data words stand for, through the validation of
// --send (display/frame_text.h): a frame refused there is refused here with
// the same reason.
const char *ReadFrame(const Words &words, unsigned idAt, bool withData, CanFrame *frame) {
  // Sized for the longest text built here (8 + '#' + 16 digits), plus the terminator.
  char text[NOTATION_SIZE];
  size_t n;
  if (const char *why = NotationId(words.word[idAt], text, &n))
    return why;
  text[n++] = '#';
  // Without data the text is just "ID#", which filter and the ID-only commands use for their
  // identifier.
  if (withData) {
    uint8_t data[8], count;
    if (const char *why = ReadBytes(words, idAt + 1, data, &count))
      return why;
    for (uint8_t i = 0; i < count; ++i) {
      text[n++] = HEX_DIGITS[data[i] >> 4];
      text[n++] = HEX_DIGITS[data[i] & 0xF];
    }
  }
  text[n] = '\0';
  TextFrame parsed;
  if (const char *why = ParseFrameText(text, &parsed))
    return why;
  // The reason given when this conversion fails depends on withData.
  if (!CanFrameFromTextFrame(&parsed, frame))
    return withData ? "an error frame cannot be sent"
                    : "an extended identifier (8 digits) is at most 1FFFFFFF";
  return nullptr;
}

// ---- the commands ----

void Error(ServeCommand *c, const char *reason) {
  // Clears the action, so a refused command never reaches the bus. snprintf cuts a long reason to
  // the field's size.
  c->action = SERVE_ACT_NONE;
  c->reply = SERVE_REPLY_ERROR;
  snprintf(c->reason, sizeof c->reason, "%s", reason);
}

// A command's words after its name, and what its syntax error says.
struct Syntax {
  const char *name;
  unsigned least;   // words, the name included
  bool bytesFollow; // LEN and bytes end it
  const char *form; // told on a syntax error
};

// For commands whose bytesFollow is false, least is the exact word count ("delete 123 4" is
// refused). Otherwise it is the minimum with LEN 0: "send 123 0" is complete.
const Syntax SYNTAX[] = {
    {"send", 3, true, "send ID LEN B0 B1 ..."},
    {"add", 5, true, "add SECS USECS ID LEN B0 B1 ..."},
    {"update", 3, true, "update ID LEN B0 B1 ..."},
    {"delete", 2, false, "delete ID"},
    {"filter", 5, true, "filter SECS USECS ID LEN M0 M1 ..."},
    {"subscribe", 4, false, "subscribe SECS USECS ID"},
    {"unsubscribe", 2, false, "unsubscribe ID"},
};

// Returns null for echo, open, the mode switches and muxfilter, which ServeSessionTake handles
// itself.
const Syntax *SyntaxOf(const Word &name) {
  for (const Syntax &s : SYNTAX)
    if (Is(name, s.name))
      return &s;
  return nullptr;
}

// Only these are refused when read-only; filter, subscribe and unsubscribe still work.
bool Sends(const Word &name) {
  return Is(name, "send") || Is(name, "add") || Is(name, "update") || Is(name, "delete");
}

void FormError(ServeCommand *c, const Syntax *syntax, const char *why) {
  char reason[SERVE_REASON_SIZE];
  // Produces, for example, "wrong number of words (delete ID)", cut to SERVE_REASON_SIZE.
  snprintf(reason, sizeof reason, "%s (%s)", why, syntax->form);
  Error(c, reason);
}

// A BCM or raw mode command whose name is in SYNTAX, in a mode that takes it.
void TakeBusCommand(const ServeSession *s, const Words &w, const Syntax *syntax, ServeCommand *c) {
  // Checked before the syntax, so even a malformed send is told the server is read-only.
  if (s->readonly && Sends(w.word[0])) {
    Error(c, "this server is read-only: nothing is sent");
    return;
  }
  unsigned n = w.count;
  if (n < syntax->least || (!syntax->bytesFollow && n != syntax->least)) {
    FormError(c, syntax, "wrong number of words");
    return;
  }
  // Timed commands have SECS and USECS as words 1 and 2, which moves the ID to word 3.
  bool timed = Is(w.word[0], "add") || Is(w.word[0], "filter") || Is(w.word[0], "subscribe");
  unsigned idAt = timed ? 3 : 1;
  uint64_t us = 0;
  if (timed && !ReadTime(w.word[1], w.word[2], &us)) {
    FormError(c, syntax, "SECS is a whole number, USECS one from 0 to 999999");
    return;
  }
  // For filter, the bytes after LEN are masks. The frame is read from the ID alone, and the masks
  // are read separately below.
  bool withData = syntax->bytesFollow && !Is(w.word[0], "filter");
  if (const char *why = ReadFrame(w, idAt, withData, &c->frame)) {
    FormError(c, syntax, why);
    return;
  }
  if (Is(w.word[0], "filter")) {
    if (const char *why = ReadBytes(w, idAt + 1, c->mask, &c->maskLength)) {
      FormError(c, syntax, why);
      return;
    }
  }
  // Saturates rather than wraps. For example, "subscribe 5000 0 123" gives 5e9 µs, which is stored
  // as UINT32_MAX. For add, the range check below runs on the full value.
  c->periodUs = us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
  if (Is(w.word[0], "send")) {
    c->action = SERVE_ACT_SEND;
  } else if (Is(w.word[0], "add")) {
    // The range of --send's periods.
    if (us < 100 || us > 3600u * 1000000u) {
      // "add 0 0 ..." (period 0) is refused here. 3600u * 1000000u equals 3.6e9, which still fits
      // in 32 bits.
      Error(c, "the period must be from 0.1 ms to 3600 s");
      return;
    }
    c->action = SERVE_ACT_ADD;
  } else if (Is(w.word[0], "update")) {
    c->action = SERVE_ACT_UPDATE;
  } else if (Is(w.word[0], "delete")) {
    c->action = SERVE_ACT_DELETE;
  } else if (Is(w.word[0], "subscribe")) {
    c->action = SERVE_ACT_SUBSCRIBE;
  } else if (Is(w.word[0], "filter")) {
    c->action = SERVE_ACT_FILTER;
  } else {
    // Among the SYNTAX names, only unsubscribe reaches this branch.
    c->action = SERVE_ACT_UNSUBSCRIBE;
  }
}

bool IsModeSwitch(const Word &name) {
  return Is(name, "rawmode") || Is(name, "bcmmode") || Is(name, "controlmode") ||
         Is(name, "isotpmode");
}

} // namespace

// Drops any partial message and the skipping state, so the next byte starts afresh.
void ServeTokenizerReset(ServeTokenizer *t) { *t = ServeTokenizer{}; }

// Stops at the first token and reports the bytes consumed in *used, so the caller calls again with
// the rest. SERVE_TOKEN_NONE means the data ran out; a message may span several calls.
ServeToken ServeTokenize(ServeTokenizer *t, const char *data, size_t size, size_t *used) {
  // A finished message stays in t->text (length t->length, not terminated) until this next call.
  if (t->complete) {
    t->complete = false;
    t->length = 0;
  }
  size_t i = 0;
  ServeToken token = SERVE_TOKEN_NONE;
  while (i < size && token == SERVE_TOKEN_NONE) {
    char c = data[i++];
    // After binary data or an over-long message, everything up to and including the next '>' is
    // dropped.
    if (t->skipping) {
      t->skipping = c != '>';
    } else if (t->length == 0) {
      // Bytes between messages are ignored until a '<'. A '<' inside a message is kept as an
      // ordinary character.
      if (c == '<')
        t->text[t->length++] = c;
    } else if (c == '>') {
      t->text[t->length++] = c;
      t->complete = true;
      token = SERVE_TOKEN_MESSAGE;
    } else if ((static_cast<unsigned char>(c) < 0x20 && !IsBlank(c)) ||
               static_cast<unsigned char>(c) >= 0x7F) {
      t->length = 0;
      t->skipping = true;
      token = SERVE_TOKEN_BINARY;
    } else if (t->length == SERVE_MESSAGE_MAX - 1) {
      t->length = 0;
      t->skipping = true;
      token = SERVE_TOKEN_TOO_LONG;
    } else {
      t->text[t->length++] = c;
    }
  }
  *used = i;
  return token;
}

void ServeSessionTake(ServeSession *s, const ServeBuses *buses, const char *message, size_t length,
                      ServeCommand *c) {
  // Every field starts zeroed; c->mode is the mode before this command, unless open or a mode
  // switch sets it below.
  memset(c, 0, sizeof *c);
  c->mode = s->mode;
  Words w;
  Split(message, length, &w);
  // For example, "< >" or "<  \t>".
  if (w.count == 0) {
    Error(c, "empty message");
    return;
  }
  if (w.tooMany) {
    Error(c, "too many words");
    return;
  }
  const Word &name = w.word[0];
  const Syntax *syntax = SyntaxOf(name);
  // Echo is answered in any mode, even before open.
  if (Is(name, "echo")) {
    c->reply = SERVE_REPLY_ECHO;
  } else if (Is(name, "open")) {
    if (s->mode != SERVE_NO_BUS) {
      Error(c, "a bus is open already (one bus a connection)");
      return;
    }
    // The loop runs only when there are exactly two words. A wrong name or word count falls
    // through to the error, which also closes the connection and marks the session over.
    for (unsigned ch = 0; w.count == 2 && ch < buses->count; ++ch) {
      if (Is(w.word[1], buses->names[ch])) {
        c->action = SERVE_ACT_OPEN;
        c->reply = SERVE_REPLY_OK;
        c->channel = static_cast<uint8_t>(ch);
        // Opening a bus always starts in BCM mode.
        s->mode = c->mode = SERVE_BCM;
        return;
      }
    }
    Error(c, "could not open bus");
    c->close = true;
    s->over = true;
  } else if (s->mode == SERVE_NO_BUS && (IsModeSwitch(name) || syntax != nullptr)) {
    Error(c, "no bus is open (open NAME first)");
  } else if (Is(name, "rawmode") || Is(name, "bcmmode")) {
    if (w.count != 1) {
      Error(c, "a mode switch has no words after it");
      return;
    }
    c->action = SERVE_ACT_MODE;
    c->reply = SERVE_REPLY_OK;
    s->mode = c->mode = Is(name, "rawmode") ? SERVE_RAW : SERVE_BCM;
  } else if (Is(name, "controlmode")) {
    Error(c, "control mode is not served");
  } else if (Is(name, "isotpmode")) {
    Error(c, "ISO-TP mode is not served");
  } else if (s->mode == SERVE_RAW && (syntax != nullptr || Is(name, "muxfilter")) &&
             !Is(name, "send")) {
    char reason[SERVE_REASON_SIZE];
    snprintf(reason, sizeof reason, "%.*s is a BCM mode command (bcmmode first)",
             static_cast<int>(name.length), name.text);
    Error(c, reason);
  } else if (Is(name, "muxfilter")) {
    Error(c, "muxfilter is not served");
  } else if (syntax != nullptr) {
    // Reached in BCM mode, or in raw mode for send.
    TakeBusCommand(s, w, syntax, c);
  } else {
    Error(c, "unknown command");
  }
}

void ServeSessionRefuse(ServeToken token, ServeCommand *c) {
  memset(c, 0, sizeof *c);
  // Any token other than SERVE_TOKEN_TOO_LONG is told it sent binary data.
  Error(c, token == SERVE_TOKEN_TOO_LONG ? "message too long" : "binary data in a message");
}

namespace {

// Writes exactly the given number of digits and drops higher bits: 0x1234 with 3 digits gives
// "234". No terminator is written.
char *PutHex(char *out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i)
    *out++ = HEX_DIGITS[(value >> (4 * i)) & 0xF];
  return out;
}

char *PutText(char *out, const char *text) {
  size_t n = strlen(text);
  memcpy(out, text, n);
  return out + n;
}

// SECS.USECS, USECS in 6 digits.
char *PutTime(char *out, int64_t sec, uint32_t usec) {
  // Negating in unsigned arithmetic also handles INT64_MIN, and 20 digits hold any int64
  // magnitude.
  uint64_t magnitude = sec < 0 ? 0 - static_cast<uint64_t>(sec) : static_cast<uint64_t>(sec);
  if (sec < 0)
    *out++ = '-';
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0)
    *out++ = digits[--n];
  *out++ = '.';
  // For example, sec -2 and usec 5 give "-2.000005". A usec above 999999 prints as 999999.
  if (usec > 999999)
    usec = 999999;
  for (uint32_t scale = 100000; scale != 0; scale /= 10)
    *out++ = static_cast<char>('0' + usec / scale % 10);
  return out;
}

// "< frame ID SECS.USECS " of a data frame.
char *PutFrameHead(char *out, const TextFrame *frame, int64_t sec, uint32_t usec) {
  // For example, canId 0x123 at 10 s 42 µs gives "< frame 123 10.000042 ".
  out = PutText(out, "< frame ");
  if (frame->canId & CANID_EFF_FLAG)
    out = PutHex(out, frame->canId & CANID_EFF_MASK, 8);
  else
    out = PutHex(out, frame->canId & CANID_SFF_MASK, 3);
  *out++ = ' ';
  out = PutTime(out, sec, usec);
  *out++ = ' ';
  return out;
}

} // namespace

size_t ServeFormatRawFrame(const TextFrame *frame, int64_t sec, uint32_t usec,
                           char out[SERVE_FRAME_TEXT_SIZE]) {
  char *p = out;
  if (frame->canId & CANID_ERR_FLAG) {
    uint32_t classes = frame->canId & CANID_ERR_MASK;
    p = PutText(p, "< error ");
    // Error classes take at least 3 digits and grow as needed, up to 8: 0x20 gives "020" and
    // 0x1000 gives "1000".
    int digits = 3;
    while (digits < 8 && (classes >> (4 * digits)) != 0)
      ++digits;
    p = PutHex(p, classes, digits);
    *p++ = ' ';
    p = PutTime(p, sec, usec);
    p = PutText(p, " >");
  } else if (frame->canId & CANID_RTR_FLAG) {
    // Remote frames produce no text, and 0 is returned.
    return 0;
  } else {
    p = PutFrameHead(p, frame, sec, usec);
    // At most 8 bytes are written. Raw mode joins them, as in "< frame 123 10.000042 DEADBEEF >".
    uint8_t len = frame->len > 8 ? 8 : frame->len;
    for (uint8_t i = 0; i < len; ++i) {
      *p++ = HEX_DIGITS[frame->data[i] >> 4];
      *p++ = HEX_DIGITS[frame->data[i] & 0xF];
    }
    p = PutText(p, " >");
  }
  *p = '\0';
  return static_cast<size_t>(p - out);
}

size_t ServeFormatBcmFrame(const TextFrame *frame, int64_t sec, uint32_t usec,
                           char out[SERVE_FRAME_TEXT_SIZE]) {
  // Error and remote frames produce no text in BCM mode.
  if (frame->canId & (CANID_ERR_FLAG | CANID_RTR_FLAG))
    return 0;
  char *p = PutFrameHead(out, frame, sec, usec);
  uint8_t len = frame->len > 8 ? 8 : frame->len;
  // Each byte is followed by a space, as in "< frame 123 10.000042 DE AD >".
  for (uint8_t i = 0; i < len; ++i) {
    *p++ = HEX_DIGITS[frame->data[i] >> 4];
    *p++ = HEX_DIGITS[frame->data[i] & 0xF];
    *p++ = ' ';
  }
  *p++ = '>';
  *p = '\0';
  return static_cast<size_t>(p - out);
}

size_t ServeFormatError(const char *reason, char *out, size_t size) {
  static const char HEAD[] = "< error ";
  static const char TAIL[] = " >";
  // Needs at least 11 bytes: the 8 of the head, the 2 of the tail and the terminator. Anything
  // smaller yields an empty string and 0.
  if (size < sizeof HEAD + sizeof TAIL - 1) {
    if (size > 0)
      out[0] = '\0';
    return 0;
  }
  size_t n = sizeof HEAD - 1;
  memcpy(out, HEAD, n);
  // The reason is cut to fit. '<', '>', control bytes and non-ASCII bytes become spaces, so the
  // text stays one message: "bad <x>" gives "< error bad  x  >".
  size_t room = size - n - sizeof TAIL; // leaves the tail and the terminator
  for (const char *p = reason; *p != '\0' && room > 0; ++p, --room) {
    char c = *p;
    out[n++] = c == '<' || c == '>' || static_cast<unsigned char>(c) < 0x20 ||
                       static_cast<unsigned char>(c) >= 0x7F
                   ? ' '
                   : c;
  }
  memcpy(out + n, TAIL, sizeof TAIL);
  // The length returned excludes the terminator.
  return n + sizeof TAIL - 1;
}

// Accepts "ADDRESS", "ADDRESS:PORT", ":PORT" or an empty string. An empty address means
// SERVE_DEFAULT_ADDRESS. Without a colon, the port is SERVE_DEFAULT_PORT.
const char *ServeParseEndpoint(const char *text, char address[SERVE_ADDRESS_SIZE], uint16_t *port) {
  const char *colon = strchr(text, ':');
  size_t addressLength = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
  if (addressLength == 0) {
    snprintf(address, SERVE_ADDRESS_SIZE, "%s", SERVE_DEFAULT_ADDRESS);
  } else {
    uint32_t value;
    char copy[SERVE_ADDRESS_SIZE];
    // An address too long for the buffer is refused with the same reason as an invalid one.
    if (addressLength >= sizeof copy)
      return "the address is an IPv4 address (127.0.0.1)";
    memcpy(copy, text, addressLength);
    copy[addressLength] = '\0';
    if (!SocketParseAddress(copy, &value))
      return "the address is an IPv4 address (127.0.0.1)";
    memcpy(address, copy, addressLength + 1);
  }
  *port = SERVE_DEFAULT_PORT;
  if (colon == nullptr)
    return nullptr;
  uint32_t value = 0;
  const char *p = colon + 1;
  for (; *p >= '0' && *p <= '9' && value <= 65535; ++p)
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  if (p == colon + 1 || *p != '\0' || value == 0 || value > 65535)
    return "the port is a number from 1 to 65535";
  *port = static_cast<uint16_t>(value);
  return nullptr;
}
