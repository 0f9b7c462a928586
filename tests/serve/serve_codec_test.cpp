// The socketcand protocol's text: messages cut from a stream, each command
// in each mode (what it does, what it is answered, the mode after it), the
// frames as the daemon writes them, the listening address, and the BCM
// subscriptions' time and content rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/serve/serve_codec.h"
#include "console/serve/serve_subscription.h"
#include "tests/serve/serve_support.h"

namespace {

// ---- the tokenizer ----

struct Cut {
  // SERVE_TOKEN_NONE is never stored: it means bytes were taken without finishing a token.
  ServeToken token;
  std::string text; // the message, for SERVE_TOKEN_MESSAGE
};

// Every token of the chunks, fed one chunk at a time.
std::vector<Cut> CutAll(const std::vector<std::string> &chunks) {
  // The tokenizer is reset before its first use and then keeps partial messages across the chunks.
  ServeTokenizer t;
  ServeTokenizerReset(&t);
  std::vector<Cut> cuts;
  for (const std::string &chunk : chunks) {
    size_t at = 0;
    while (at < chunk.size()) {
      size_t used;
      // Each call gets the rest of the current chunk and reports in used how much it took.
      // EXPECT_GT guards the loop, since a call taking nothing would never advance at.
      ServeToken token = ServeTokenize(&t, chunk.data() + at, chunk.size() - at, &used);
      EXPECT_GT(used, 0u);
      at += used;
      // The message text is copied out of the tokenizer's own buffer right after the call that
      // finished it.
      if (token == SERVE_TOKEN_MESSAGE)
        cuts.push_back({token, std::string(t.text, t.length)});
      else if (token != SERVE_TOKEN_NONE)
        cuts.push_back({token, ""});
    }
  }
  return cuts;
}

TEST(ServeTokenize, CutsMessagesFromTheStream) {
  // longest is exactly SERVE_MESSAGE_MAX bytes with both brackets; tooLong is one byte more.
  const std::string longest = "<" + std::string(SERVE_MESSAGE_MAX - 2, 'a') + ">";
  const std::string tooLong = "<" + std::string(SERVE_MESSAGE_MAX - 1, 'a') + ">";
  struct Case {
    std::vector<std::string> chunks;
    std::vector<Cut> cuts;
  } cases[] = {
      {{"< hi >"}, {{SERVE_TOKEN_MESSAGE, "< hi >"}}},
      // Bytes before a '<' are skipped, binary ones too.
      {{"junk\r\n\x01\xff< echo >"}, {{SERVE_TOKEN_MESSAGE, "< echo >"}}},
      // Several in one read, none between them, or a separator.
      {{"< a >< b > < c >\n"},
       {{SERVE_TOKEN_MESSAGE, "< a >"},
        {SERVE_TOKEN_MESSAGE, "< b >"},
        {SERVE_TOKEN_MESSAGE, "< c >"}}},
      // One split over reads, anywhere.
      {{"<", " ec", "ho", " >"}, {{SERVE_TOKEN_MESSAGE, "< echo >"}}},
      {{"< send 123 1 a", "a >< echo", " >"},
       {{SERVE_TOKEN_MESSAGE, "< send 123 1 aa >"}, {SERVE_TOKEN_MESSAGE, "< echo >"}}},
      // Blanks inside a message stay; a '<' inside is text.
      {{"<\techo\r\n>"}, {{SERVE_TOKEN_MESSAGE, "<\techo\r\n>"}}},
      {{"< open < hi >"}, {{SERVE_TOKEN_MESSAGE, "< open < hi >"}}},
      // The longest message, and one byte more: refused, skipped to its
      // '>', and the next one is read.
      {{longest}, {{SERVE_TOKEN_MESSAGE, longest}}},
      {{tooLong, "< echo >"}, {{SERVE_TOKEN_TOO_LONG, ""}, {SERVE_TOKEN_MESSAGE, "< echo >"}}},
      {{std::string(300, 'x') + "<" + std::string(300, 'y'), std::string(300, 'y') + "> < echo >"},
       {{SERVE_TOKEN_TOO_LONG, ""}, {SERVE_TOKEN_MESSAGE, "< echo >"}}},
      // Binary bytes inside a message: refused, skipped to its '>'.
      {{"< send \x01 >< echo >"}, {{SERVE_TOKEN_BINARY, ""}, {SERVE_TOKEN_MESSAGE, "< echo >"}}},
      {{"< \xc3\xa9 >"}, {{SERVE_TOKEN_BINARY, ""}}},
      {{std::string("< \0 >", 5), "< echo >"},
       {{SERVE_TOKEN_BINARY, ""}, {SERVE_TOKEN_MESSAGE, "< echo >"}}},
      // A half message at the end is nothing yet.
      {{"< send 123"}, {}},
  };
  for (const Case &c : cases) {
    std::vector<Cut> cuts = CutAll(c.chunks);
    // Failures name the first chunk, which identifies the case.
    ASSERT_EQ(cuts.size(), c.cuts.size()) << c.chunks[0];
    for (size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_EQ(cuts[i].token, c.cuts[i].token) << c.chunks[0] << " #" << i;
      EXPECT_EQ(cuts[i].text, c.cuts[i].text) << c.chunks[0] << " #" << i;
    }
  }
}

// ---- the commands by mode ----

ServeBuses Buses() {
  // The index of a name is its channel number, as OpenNamesTheChannel checks. A name not listed
  // here, such as can2, fails to open.
  ServeBuses buses{};
  strcpy(buses.names[0], "can0");
  strcpy(buses.names[1], "longname1");
  buses.count = 2;
  return buses;
}

struct Step {
  ServeMode mode; // before
  bool readonly;
  const char *message;
  ServeReply reply;
  // Compared as a prefix, because the full reason may carry more text, such as the "(open NAME
  // first)" seen in the core test.
  const char *reason; // the error's text begins so
  ServeAction action;
  ServeMode after;
};

TEST(ServeSession, EachCommandInEachMode) {
  const ServeMode N = SERVE_NO_BUS, B = SERVE_BCM, R = SERVE_RAW;
  const ServeReply OK = SERVE_REPLY_OK, NONE = SERVE_REPLY_NONE, ERR = SERVE_REPLY_ERROR,
                   ECHO = SERVE_REPLY_ECHO;
  // Each row runs on a fresh session with the given mode and read-only flag, so it tests one
  // command in one mode, with no history.
  const Step steps[] = {
      // No bus: open one by its name; nothing else but echo.
      {N, false, "< open can0 >", OK, "", SERVE_ACT_OPEN, B},
      {N, false, "< open longname1 >", OK, "", SERVE_ACT_OPEN, B},
      {N, false, "<open can0>", OK, "", SERVE_ACT_OPEN, B},
      {N, false, "< open can2 >", ERR, "could not open bus", SERVE_ACT_NONE, N},
      {N, false, "< open >", ERR, "could not open bus", SERVE_ACT_NONE, N},
      {N, false, "< open can0 can1 >", ERR, "could not open bus", SERVE_ACT_NONE, N},
      {N, false, "< echo >", ECHO, "", SERVE_ACT_NONE, N},
      {N, false, "< rawmode >", ERR, "no bus is open", SERVE_ACT_NONE, N},
      {N, false, "< bcmmode >", ERR, "no bus is open", SERVE_ACT_NONE, N},
      {N, false, "< send 123 0 >", ERR, "no bus is open", SERVE_ACT_NONE, N},
      {N, false, "< subscribe 0 0 123 >", ERR, "no bus is open", SERVE_ACT_NONE, N},
      {N, false, "< hello >", ERR, "unknown command", SERVE_ACT_NONE, N},
      {N, false, "<>", ERR, "empty message", SERVE_ACT_NONE, N},
      {N, false, "< a b c d e f g h i j k l m n o p q >", ERR, "too many words", SERVE_ACT_NONE, N},
      // BCM mode: its commands; the mode switches; one bus a connection.
      {B, false, "< open can0 >", ERR, "a bus is open already", SERVE_ACT_NONE, B},
      {B, false, "< rawmode >", OK, "", SERVE_ACT_MODE, R},
      {B, false, "< bcmmode >", OK, "", SERVE_ACT_MODE, B},
      {B, false, "< rawmode now >", ERR, "a mode switch has no words", SERVE_ACT_NONE, B},
      {B, false, "< controlmode >", ERR, "control mode is not served", SERVE_ACT_NONE, B},
      {B, false, "< isotpmode >", ERR, "ISO-TP mode is not served", SERVE_ACT_NONE, B},
      {B, false, "< echo >", ECHO, "", SERVE_ACT_NONE, B},
      {B, false, "< send 123 2 de ad >", NONE, "", SERVE_ACT_SEND, B},
      {B, false, "< add 0 100000 123 1 aa >", NONE, "", SERVE_ACT_ADD, B},
      {B, false, "< update 123 1 bb >", NONE, "", SERVE_ACT_UPDATE, B},
      {B, false, "< delete 123 >", NONE, "", SERVE_ACT_DELETE, B},
      {B, false, "< subscribe 0 0 123 >", NONE, "", SERVE_ACT_SUBSCRIBE, B},
      {B, false, "< filter 0 0 123 2 ff 0f >", NONE, "", SERVE_ACT_FILTER, B},
      {B, false, "< unsubscribe 123 >", NONE, "", SERVE_ACT_UNSUBSCRIBE, B},
      {B, false, "< muxfilter 0 0 123 1 ff 1 ff >", ERR, "muxfilter is not served", SERVE_ACT_NONE,
       B},
      {B, false, "< frame 123 1.0 11 >", ERR, "unknown command", SERVE_ACT_NONE, B},
      // Raw mode: send, echo and the mode switches.
      {R, false, "< send 123 1 aa >", NONE, "", SERVE_ACT_SEND, R},
      {R, false, "< rawmode >", OK, "", SERVE_ACT_MODE, R},
      {R, false, "< bcmmode >", OK, "", SERVE_ACT_MODE, B},
      {R, false, "< add 0 100000 123 0 >", ERR, "add is a BCM mode command", SERVE_ACT_NONE, R},
      {R, false, "< subscribe 0 0 123 >", ERR, "subscribe is a BCM mode command", SERVE_ACT_NONE,
       R},
      {R, false, "< muxfilter >", ERR, "muxfilter is a BCM mode command", SERVE_ACT_NONE, R},
      {R, false, "< open can0 >", ERR, "a bus is open already", SERVE_ACT_NONE, R},
      // Read-only: whatever sends is refused, the rest works.
      {B, true, "< send 123 0 >", ERR, "this server is read-only", SERVE_ACT_NONE, B},
      {B, true, "< add 0 100000 123 0 >", ERR, "this server is read-only", SERVE_ACT_NONE, B},
      {B, true, "< update 123 0 >", ERR, "this server is read-only", SERVE_ACT_NONE, B},
      {B, true, "< delete 123 >", ERR, "this server is read-only", SERVE_ACT_NONE, B},
      {R, true, "< send 123 0 >", ERR, "this server is read-only", SERVE_ACT_NONE, R},
      {B, true, "< subscribe 0 0 123 >", NONE, "", SERVE_ACT_SUBSCRIBE, B},
      {B, true, "< rawmode >", OK, "", SERVE_ACT_MODE, R},
  };
  const ServeBuses buses = Buses();
  for (const Step &s : steps) {
    // The third field starts false; the test reads it back as session.over.
    ServeSession session{s.mode, s.readonly, false};
    ServeCommand c;
    ServeSessionTake(&session, &buses, s.message, strlen(s.message), &c);
    EXPECT_EQ(c.reply, s.reply) << s.message << ": " << c.reason;
    EXPECT_EQ(c.action, s.action) << s.message;
    EXPECT_EQ(session.mode, s.after) << s.message;
    // The command reports the mode after it too, and it must agree with the session's.
    EXPECT_EQ(c.mode, s.after) << s.message;
    if (s.reply == ERR) {
      // rfind with position 0 succeeds only at index 0, so this is a starts-with test.
      EXPECT_EQ(std::string(c.reason).rfind(s.reason, 0), 0u) << s.message << ": " << c.reason;
    }
    // Only a failed open ends the connection.
    bool ends = std::string(s.reason) == "could not open bus";
    EXPECT_EQ(c.close, ends) << s.message;
    EXPECT_EQ(session.over, ends) << s.message;
  }
}

TEST(ServeSession, OpenNamesTheChannel) {
  const ServeBuses buses = Buses();
  // Opening by each name in turn must give back that name's index as the channel.
  for (uint8_t channel : {0, 1}) {
    ServeSession session{};
    ServeCommand c;
    std::string message = std::string("< open ") + buses.names[channel] + " >";
    ServeSessionTake(&session, &buses, message.c_str(), message.size(), &c);
    EXPECT_EQ(c.channel, channel);
  }
}

struct FrameCase {
  const char *message;
  uint32_t id;
  bool extended;
  std::vector<uint8_t> data;
  // SECS * 1000000 + USECS, e.g. "add 1 500000" gives 1500000 and "add 3600 0" gives 3600000000,
  // which still fits in uint32_t.
  uint32_t periodUs;
  std::vector<uint8_t> mask;
};

TEST(ServeSession, ReadsFramesAsTheClientsWriteThem) {
  // Identifiers in 8 hex digits are extended whatever their value (00000123). Fewer digits give a
  // standard frame up to 7FF (0000123 has 7 digits), and an extended one above it (800). Bytes may
  // be one or two hex digits in either case, and tabs separate words like spaces.
  const FrameCase cases[] = {
      {"< send 123 4 DE ad Be eF >", 0x123, false, {0xDE, 0xAD, 0xBE, 0xEF}, 0, {}},
      // python-can 4.1 writes bytes without padding and the length in hex.
      {"< send 7FF 3 1 a 0 >", 0x7FF, false, {0x01, 0x0A, 0x00}, 0, {}},
      {"< send 12 0 >", 0x012, false, {}, 0, {}},
      {"< send 0 0 >", 0x000, false, {}, 0, {}},
      {"< send 0000123 0 >", 0x123, false, {}, 0, {}},
      {"< send 1ABCDEF0 1 1 >", 0x1ABCDEF0, true, {0x01}, 0, {}},
      {"< send 00000123 0 >", 0x123, true, {}, 0, {}},
      // An identifier above 7FF in fewer than 8 digits can only be extended.
      {"< send 800 0 >", 0x800, true, {}, 0, {}},
      {"< send 12345 0 >", 0x12345, true, {}, 0, {}},
      {"< send\t123\t1\tff >", 0x123, false, {0xFF}, 0, {}},
      {"< send 123 8 1 2 3 4 5 6 7 8 >", 0x123, false, {1, 2, 3, 4, 5, 6, 7, 8}, 0, {}},
      {"< add 1 500000 123 2 11 22 >", 0x123, false, {0x11, 0x22}, 1500000, {}},
      {"< add 0 100 123 0 >", 0x123, false, {}, 100, {}},
      {"< add 3600 0 123 0 >", 0x123, false, {}, 3600000000u, {}},
      {"< update 18FE0100 1 5 >", 0x18FE0100, true, {0x05}, 0, {}},
      {"< delete 1ABCDEF0 >", 0x1ABCDEF0, true, {}, 0, {}},
      {"< subscribe 0 250000 100 >", 0x100, false, {}, 250000, {}},
      {"< subscribe 0 0 1FFFFFFF >", 0x1FFFFFFF, true, {}, 0, {}},
      {"< filter 0 0 123 3 ff 0 f0 >", 0x123, false, {}, 0, {0xFF, 0x00, 0xF0}},
      {"< filter 2 0 123 0 >", 0x123, false, {}, 2000000, {}},
      {"< unsubscribe 7ff >", 0x7FF, false, {}, 0, {}},
  };
  const ServeBuses buses = Buses();
  for (const FrameCase &f : cases) {
    ServeSession session{SERVE_BCM, false, false};
    ServeCommand c;
    ServeSessionTake(&session, &buses, f.message, strlen(f.message), &c);
    ASSERT_NE(c.reply, SERVE_REPLY_ERROR) << f.message << ": " << c.reason;
    EXPECT_EQ(c.frame.id, f.id) << f.message;
    EXPECT_EQ(c.frame.extended, f.extended) << f.message;
    // No command here can produce a remote frame.
    EXPECT_FALSE(c.frame.remote) << f.message;
    // The frame's dlc must equal the count of data bytes given.
    EXPECT_EQ(c.frame.dlc, f.data.size()) << f.message;
    EXPECT_EQ(std::vector<uint8_t>(c.frame.data, c.frame.data + f.data.size()), f.data)
        << f.message;
    EXPECT_EQ(c.periodUs, f.periodUs) << f.message;
    EXPECT_EQ(std::vector<uint8_t>(c.mask, c.mask + c.maskLength), f.mask) << f.message;
  }
}

TEST(ServeSession, RefusesFramesWithTheReason) {
  struct Bad {
    const char *message;
    const char *reason; // the error begins so
  } cases[] = {
      {"< send 123 3 1 2 >", "the length is not the number of bytes that follow"},
      {"< send 123 1 2 3 >", "the length is not the number of bytes that follow"},
      {"< send 123 x 1 >", "the length is a decimal number"},
      {"< send 123 >", "wrong number of words (send ID LEN B0 B1 ...)"},
      {"< send 123 9 1 2 3 4 5 6 7 8 9 >", "more than 8 data bytes"},
      {"< send 123 1 100 >", "each byte is one or two hex digits"},
      {"< send 123 1 g >", "each byte is one or two hex digits"},
      {"< send xyz 0 >", "the identifier is hexadecimal"},
      {"< send 123456789 0 >", "the identifier has 1 to 8 hex digits"},
      // The checks of --send, with its reasons.
      {"< send 3FFFFFFF 0 >", "an error frame cannot be sent"},
      {"< send 20000004 0 >", "an error frame cannot be sent"},
      {"< add 0 99 123 0 >", "the period must be from 0.1 ms to 3600 s"},
      {"< add 3600 1 123 0 >", "the period must be from 0.1 ms to 3600 s"},
      {"< add 0 1000000 123 0 >", "SECS is a whole number, USECS one from 0 to 999999"},
      {"< add -1 0 123 0 >", "SECS is a whole number"},
      {"< subscribe 0 0 >", "wrong number of words (subscribe SECS USECS ID)"},
      {"< subscribe 0 0 123 4 >", "wrong number of words"},
      {"< subscribe 0 0 20000000 >", "an extended identifier (8 digits) is at most 1FFFFFFF"},
      {"< delete >", "wrong number of words (delete ID)"},
      {"< filter 0 0 123 2 ff >", "the length is not the number of bytes that follow"},
      {"< unsubscribe 123 1 >", "wrong number of words (unsubscribe ID)"},
  };
  const ServeBuses buses = Buses();
  for (const Bad &b : cases) {
    // Each message runs in BCM mode with writing allowed, so only the frame's own checks can
    // refuse it.
    ServeSession session{SERVE_BCM, false, false};
    ServeCommand c;
    ServeSessionTake(&session, &buses, b.message, strlen(b.message), &c);
    EXPECT_EQ(c.reply, SERVE_REPLY_ERROR) << b.message;
    EXPECT_EQ(c.action, SERVE_ACT_NONE) << b.message;
    EXPECT_EQ(std::string(c.reason).rfind(b.reason, 0), 0u) << b.message << ": " << c.reason;
    // A reason never holds '<' or '>', because it is written inside a "< error ... >" message.
    EXPECT_EQ(strpbrk(c.reason, "<>"), nullptr) << c.reason;
  }
}

TEST(ServeSession, RefusedMessagesAreAnswered) {
  ServeCommand c;
  // Refuse turns the tokenizer's two error tokens into error replies that do nothing, with no
  // session needed.
  ServeSessionRefuse(SERVE_TOKEN_TOO_LONG, &c);
  EXPECT_EQ(c.reply, SERVE_REPLY_ERROR);
  EXPECT_STREQ(c.reason, "message too long");
  ServeSessionRefuse(SERVE_TOKEN_BINARY, &c);
  EXPECT_STREQ(c.reason, "binary data in a message");
  EXPECT_EQ(c.action, SERVE_ACT_NONE);
}

// ---- what the server writes ----

TEST(ServeFormat, FramesAsTheDaemonWritesThem) {
  // Raw mode writes the data as one hex run and BCM mode as spaced bytes. So with no data, raw
  // leaves two spaces before '>' and BCM one. Standard identifiers take 3 digits, extended ones 8,
  // and microseconds always 6. An empty expected string means the formatter returns 0.
  struct Case {
    TextFrame frame;
    int64_t sec;
    uint32_t usec;
    const char *raw, *bcm; // "" for not served
  } cases[] = {
      {Frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), 1734000000, 123456,
       "< frame 123 1734000000.123456 DEADBEEF >", "< frame 123 1734000000.123456 DE AD BE EF >"},
      {Frame(0x1ABCDEF0 | CANID_EFF_FLAG, {1, 2}), 1734000000, 1,
       "< frame 1ABCDEF0 1734000000.000001 0102 >", "< frame 1ABCDEF0 1734000000.000001 01 02 >"},
      {Frame(0x00000012 | CANID_EFF_FLAG, {}), 0, 0, "< frame 00000012 0.000000  >",
       "< frame 00000012 0.000000 >"},
      {Frame(0x7FF, {}), 5, 999999, "< frame 7FF 5.999999  >", "< frame 7FF 5.999999 >"},
      {Frame(0x001, {0, 1, 2, 3, 4, 5, 6, 7}), 9223372036, 0,
       "< frame 001 9223372036.000000 0001020304050607 >",
       "< frame 001 9223372036.000000 00 01 02 03 04 05 06 07 >"},
      // Remote frames are not served (the protocol cannot say "remote").
      {Frame(0x123 | CANID_RTR_FLAG, {}), 1, 0, "", ""},
      // Error frames by their classes, in raw mode only.
      {Frame(CANID_ERR_FLAG | 0x004, {0, 0x0C, 0, 0, 0, 0, 0, 0}), 1734000000, 500,
       "< error 004 1734000000.000500 >", ""},
      {Frame(CANID_ERR_FLAG | 0x088, {}), 1, 0, "< error 088 1.000000 >", ""},
      {Frame(CANID_ERR_FLAG | 0x1000, {}), 1, 0, "< error 1000 1.000000 >", ""},
  };
  for (const Case &c : cases) {
    char out[SERVE_FRAME_TEXT_SIZE];
    size_t n = ServeFormatRawFrame(&c.frame, c.sec, c.usec, out);
    EXPECT_EQ(std::string(out, n), c.raw);
    n = ServeFormatBcmFrame(&c.frame, c.sec, c.usec, out);
    EXPECT_EQ(std::string(out, n), c.bcm);
  }
}

TEST(ServeFormat, TheLongestFrameFits) {
  TextFrame f = Frame(0x1FFFFFFF | CANID_EFF_FLAG, {1, 2, 3, 4, 5, 6, 7, 8});
  char out[SERVE_FRAME_TEXT_SIZE];
  // The widest frame, with an 8-digit identifier, 8 bytes and INT64_MAX or INT64_MIN seconds, must
  // stay strictly below the buffer size.
  EXPECT_LT(ServeFormatBcmFrame(&f, INT64_MAX, 999999, out), SERVE_FRAME_TEXT_SIZE);
  EXPECT_LT(ServeFormatRawFrame(&f, INT64_MIN, 999999, out), SERVE_FRAME_TEXT_SIZE);
}

TEST(ServeFormat, ErrorsKeepTheMessageWhole) {
  char out[64];
  size_t n = ServeFormatError("unknown command", out, sizeof out);
  EXPECT_EQ(std::string(out, n), "< error unknown command >");
  // '<', '>' and the newline each become a space, so the text can never end the message early.
  n = ServeFormatError("a <b> c\n", out, sizeof out);
  EXPECT_EQ(std::string(out, n), "< error a  b  c  >");
  // Cut to fit, still one message.
  n = ServeFormatError("0123456789", out, 15);
  EXPECT_EQ(std::string(out), "< error 0123 >");
  EXPECT_EQ(n, 14u);
  // With 5 bytes even the frame of the message does not fit, so nothing is written and 0 returned.
  EXPECT_EQ(ServeFormatError("x", out, 5), 0u);
}

// ---- the listening address ----

TEST(ServeEndpoint, ReadsAddressAndPort) {
  struct Case {
    const char *text;
    const char *address; // null: refused
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:29536", "127.0.0.1", 29536},
      {"0.0.0.0:1", "0.0.0.0", 1},
      {"192.168.1.20", "192.168.1.20", SERVE_DEFAULT_PORT},
      {":4000", "127.0.0.1", 4000},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1:12a", nullptr, 0},
      {"localhost:29536", nullptr, 0},
      {"256.0.0.1:29536", nullptr, 0},
      {"1.2.3:29536", nullptr, 0},
      {"1.2.3.4.5", nullptr, 0},
      {"01234.1.1.1", nullptr, 0},
  };
  for (const Case &c : cases) {
    char address[SERVE_ADDRESS_SIZE];
    uint16_t port;
    // A null reason means success; otherwise it is the reason for refusing.
    const char *why = ServeParseEndpoint(c.text, address, &port);
    if (c.address == nullptr) {
      EXPECT_NE(why, nullptr) << c.text;
      continue;
    }
    ASSERT_EQ(why, nullptr) << c.text << ": " << why;
    EXPECT_STREQ(address, c.address);
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// ---- subscriptions ----

ServeSubscription Subscription(const char *message) {
  // Builds the subscription the way the server does: the message is parsed by a BCM session and
  // the resulting command is passed to ServeSubscriptionSet.
  const ServeBuses buses = Buses();
  ServeSession session{SERVE_BCM, false, false};
  ServeCommand c;
  ServeSessionTake(&session, &buses, message, strlen(message), &c);
  EXPECT_NE(c.reply, SERVE_REPLY_ERROR) << c.reason;
  ServeSubscription s;
  ServeSubscriptionSet(&s, &c);
  return s;
}

TEST(ServeSubscription, MatchesItsIdentifierOnly) {
  // Extendedness is part of the match, so 123 in 3 digits and in 8 digits select different frames.
  // Remote and error frames never match.
  ServeSubscription standard = Subscription("< subscribe 0 0 123 >");
  ServeSubscription extended = Subscription("< subscribe 0 0 00000123 >");
  TextFrame std123 = Frame(0x123, {}), ext123 = Frame(0x123 | CANID_EFF_FLAG, {});
  EXPECT_TRUE(ServeSubscriptionMatches(&standard, &std123));
  EXPECT_FALSE(ServeSubscriptionMatches(&standard, &ext123));
  EXPECT_TRUE(ServeSubscriptionMatches(&extended, &ext123));
  EXPECT_FALSE(ServeSubscriptionMatches(&extended, &std123));
  TextFrame other = Frame(0x124, {}), remote = Frame(0x123 | CANID_RTR_FLAG, {}),
            error = Frame(0x123 | CANID_ERR_FLAG, {});
  EXPECT_FALSE(ServeSubscriptionMatches(&standard, &other));
  EXPECT_FALSE(ServeSubscriptionMatches(&standard, &remote));
  EXPECT_FALSE(ServeSubscriptionMatches(&standard, &error));
}

// A frame offered at a time, and what becomes of it; or a look for a due
// frame at a time (offer false), and what it gives.
struct Moment {
  // Microseconds on the subscription's clock, given to Offer and TakeDue as now.
  int64_t atUs;
  bool offer;
  std::vector<uint8_t> data;
  ServeOffer outcome; // offer
  int given;          // a look: the data[0] of the frame given, -1 none
};

// The subscription is taken by value, so each Play runs on its own copy.
void Play(ServeSubscription s, const std::vector<Moment> &moments) {
  int n = 0;
  for (const Moment &m : moments) {
    ++n;
    if (m.offer) {
      TextFrame f = Frame(0x123, m.data);
      // Each frame's time is data[0] * 1000 seconds, so a frame handed out later can be recognised
      // by its own timestamp.
      EXPECT_EQ(ServeSubscriptionOffer(&s, &f, f.data[0] * 1000, 0, m.atUs), m.outcome)
          << "moment " << n;
      continue;
    }
    TextFrame f;
    int64_t sec;
    uint32_t usec;
    bool due = ServeSubscriptionTakeDue(&s, m.atUs, &f, &sec, &usec);
    // -1 stands for "nothing due" so that one int can compare both outcomes.
    EXPECT_EQ(due ? f.data[0] : -1, m.given) << "moment " << n;
    if (due) {
      EXPECT_EQ(sec, f.data[0] * 1000) << "the held frame keeps its own time";
    }
  }
}

TEST(ServeSubscription, ThrottleGivesTheNewestOncePerInterval) {
  const ServeOffer GIVE = SERVE_OFFER_GIVE, HELD = SERVE_OFFER_HELD;
  // Interval 100000 µs. Frame 1 at 0 goes at once. 2 and 3 are held, 3 replacing 2. At 99999
  // nothing is due, at 100000 frame 3 goes, and the next interval runs to 200000, so 4 is held
  // until then. Frame 5 at 400000 comes more than an interval after the last given, so it goes at
  // once.
  Play(Subscription("< subscribe 0 100000 123 >"),
       {
           {0, true, {1}, GIVE, 0},
           {10000, true, {2}, HELD, 0},
           {20000, true, {3}, HELD, 0}, // the newest takes the place
           {99999, false, {}, GIVE, -1},
           {100000, false, {}, GIVE, 3},
           {100001, false, {}, GIVE, -1},
           {150000, true, {4}, HELD, 0}, // the interval counts from the frame given
           {200000, false, {}, GIVE, 4},
           {400000, true, {5}, GIVE, 0}, // a frame after a quiet interval goes at once
       });
}

TEST(ServeSubscription, WithoutThrottleEveryFrameGoes) {
  ServeSubscription s = Subscription("< subscribe 0 0 123 >");
  for (int i = 0; i < 5; ++i) {
    TextFrame f = Frame(0x123, {static_cast<uint8_t>(i)});
    EXPECT_EQ(ServeSubscriptionOffer(&s, &f, 0, 0, 7), SERVE_OFFER_GIVE);
  }
  // INT64_MAX means nothing will ever fall due.
  EXPECT_EQ(ServeSubscriptionDueUs(&s), INT64_MAX);
}

TEST(ServeSubscription, FilterPassesChangesUnderTheMasks) {
  const ServeOffer GIVE = SERVE_OFFER_GIVE, SKIP = SERVE_OFFER_SKIP;
  // Mask 00 f0 ignores byte 0, which only numbers the frames, and watches the high half of byte 1.
  // A change of length always passes, and bytes beyond the masks are never compared.
  Play(Subscription("< filter 0 0 123 2 00 f0 >"),
       {
           {0, true, {1, 0x10}, GIVE, 0},    // the first frame
           {1, true, {2, 0x10}, SKIP, 0},    // byte 0 is not under the mask
           {2, true, {3, 0x1F}, SKIP, 0},    // nor the low half of byte 1
           {3, true, {4, 0x20}, GIVE, 0},    // the high half changed
           {4, true, {5, 0x20, 0}, GIVE, 0}, // the length changed
           {5, true, {6, 0x20, 9}, SKIP, 0}, // byte 2 has no mask
           {6, true, {7, 0x10, 9}, GIVE, 0}, // changed back
       });
  // Without masks only the first frame and a change of length pass.
  Play(Subscription("< filter 0 0 123 0 >"),
       {{0, true, {1}, GIVE, 0}, {1, true, {2}, SKIP, 0}, {2, true, {2, 2}, GIVE, 0}});
}

TEST(ServeSubscription, FilterWithThrottle) {
  const ServeOffer GIVE = SERVE_OFFER_GIVE, HELD = SERVE_OFFER_HELD, SKIP = SERVE_OFFER_SKIP;
  // Frames are compared with the frame received just before, not with the last one given. So {2}
  // at 30 is skipped against the held {2} from 20, while {3} at 40 differs, replaces it, and is
  // given at 50000.
  Play(Subscription("< filter 0 50000 123 1 ff >"),
       {
           {0, true, {1}, GIVE, 0},
           {10, true, {1}, SKIP, 0},
           {20, true, {2}, HELD, 0},
           {30, true, {2}, SKIP, 0}, // compared with the frame received before it
           {40, true, {3}, HELD, 0},
           {50000, false, {}, GIVE, 3},
       });
}

} // namespace
