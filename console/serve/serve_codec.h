// The socketcand protocol as text: messages cut from a client's byte
// stream, the commands a client may give in each mode of its connection,
// and the messages the server writes. Pure functions over fixed buffers; the
// server core (serve.h) runs them on its thread and on the main thread.
//
// A message is everything from a '<' to the next '>'; bytes before a '<' are
// skipped. Words inside are separated by blanks. A connection begins with no
// bus (NO_BUS); "open NAME" opens one of the program's channels by its name
// and enters BCM mode; "rawmode" and "bcmmode" switch between the two modes
// served. Control and ISO-TP mode are refused.
//
//   any mode    echo                        -> < echo >
//   NO_BUS      open NAME                   -> < ok >, or an error and the
//                                              connection is closed
//   BCM, RAW    rawmode, bcmmode            -> < ok >
//   RAW         send ID LEN B0 B1 ...       sends once
//   BCM         send ID LEN B0 B1 ...       sends once
//               add SECS USECS ID LEN B...  sends every SECS.USECS
//               update ID LEN B...          new data for a send added before
//               delete ID                   stops that send
//               subscribe SECS USECS ID     frames of ID, at most one per
//                                           SECS.USECS (0 0: every one)
//               filter SECS USECS ID LEN M0 M1 ...
//                                           frames of ID whose bytes under
//                                           the masks (or length) changed,
//                                           at most one per SECS.USECS
//               unsubscribe ID              ends a subscribe or filter
//
// Only open, echo and the mode switches are answered when they work; any
// command refused is answered with "< error REASON >", and nothing of it is
// done. ID is hexadecimal: 8 digits an extended identifier, fewer a standard
// one when its value fits 11 bits and an extended one otherwise; LEN decimal;
// data and masks one or two hex digits a byte. A frame to send is then
// checked as --send checks it, with the same reasons.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/log_frame.h"
#include "protocol/objects.h"

enum ServeMode : uint8_t { SERVE_NO_BUS, SERVE_BCM, SERVE_RAW };

// ---- messages from the byte stream ----

// The longest message taken, '<' to '>' included; the longest command is
// about 70 characters.
constexpr size_t SERVE_MESSAGE_MAX = 256;

struct ServeTokenizer {
  char text[SERVE_MESSAGE_MAX]; // the message so far, from its '<'
  size_t length;                // 0: outside a message
  bool complete;                // text holds a whole message
  bool skipping;                // in a refused message: up to its '>'
};

enum ServeToken {
  SERVE_TOKEN_NONE,     // the bytes ended before a message did
  SERVE_TOKEN_MESSAGE,  // t->text holds one (t->length bytes, '<' to '>')
  SERVE_TOKEN_TOO_LONG, // no '>' within SERVE_MESSAGE_MAX bytes
  SERVE_TOKEN_BINARY,   // a byte that is no printable ASCII nor a blank
};

void ServeTokenizerReset(ServeTokenizer *t);

// Takes bytes of data until a message is complete or refused, or the bytes
// end; *used tells how many it took. The rest of a refused message is
// skipped, up to its '>'. A message stays in t->text until the next call.
ServeToken ServeTokenize(ServeTokenizer *t, const char *data, size_t size, size_t *used);

// ---- commands ----

constexpr size_t SERVE_NAME_SIZE = 32;   // a bus name, terminator included
constexpr size_t SERVE_REASON_SIZE = 96; // a refusal's text, terminator included

// The buses a client may open: the program's channels by their names.
struct ServeBuses {
  char names[CHANNEL_COUNT][SERVE_NAME_SIZE];
  unsigned count;
};

enum ServeAction : uint8_t {
  SERVE_ACT_NONE,        // the reply is all
  SERVE_ACT_OPEN,        // channel
  SERVE_ACT_MODE,        // mode
  SERVE_ACT_SEND,        // frame
  SERVE_ACT_ADD,         // frame every periodUs
  SERVE_ACT_UPDATE,      // frame (its id names the send)
  SERVE_ACT_DELETE,      // frame.id, frame.extended
  SERVE_ACT_SUBSCRIBE,   // frame.id, frame.extended, periodUs the throttle
  SERVE_ACT_FILTER,      // the same, with mask and maskLength
  SERVE_ACT_UNSUBSCRIBE, // frame.id, frame.extended
};

enum ServeReply : uint8_t { SERVE_REPLY_NONE, SERVE_REPLY_OK, SERVE_REPLY_ECHO, SERVE_REPLY_ERROR };

struct ServeCommand {
  ServeAction action;
  ServeReply reply;
  bool close; // the connection ends after the reply
  uint8_t channel;
  ServeMode mode;
  CanFrame frame;
  uint32_t periodUs;
  uint8_t mask[8];
  uint8_t maskLength;
  char reason[SERVE_REASON_SIZE]; // the error reply's text
};

// A connection's state as its commands change it.
struct ServeSession {
  ServeMode mode;
  bool readonly; // every command that sends is refused
  bool over;     // a command closed the connection: take no more
};

// One message (as ServeTokenize gives it) in the session's mode: what to do
// and answer, and the session's mode after it.
void ServeSessionTake(ServeSession *session, const ServeBuses *buses, const char *message,
                      size_t length, ServeCommand *command);

// A refused message (SERVE_TOKEN_TOO_LONG or SERVE_TOKEN_BINARY) as the
// error reply it gets.
void ServeSessionRefuse(ServeToken token, ServeCommand *command);

// ---- what the server writes ----

constexpr char SERVE_HI[] = "< hi >";
constexpr char SERVE_OK[] = "< ok >";
constexpr char SERVE_ECHO[] = "< echo >";

// The longest frame message, terminator included.
constexpr size_t SERVE_FRAME_TEXT_SIZE = 96;

// A frame in raw mode, as the daemon writes it: "< frame 123
// 1734000000.123456 DEADBEEF >" (ID 3 hex digits standard, 8 extended; data
// upper-case hex without spaces, and with none an empty word: "< frame 123
// 1734000000.123456  >"). An error frame: "< error CLASS SECS.USECS >", its
// classes in hex, at least 3 digits. A remote frame is not served: 0.
size_t ServeFormatRawFrame(const TextFrame *frame, int64_t sec, uint32_t usec,
                           char out[SERVE_FRAME_TEXT_SIZE]);

// A data frame in BCM mode: the data bytes each followed by a space ("< frame
// 123 1734000000.123456 DE AD BE EF >", "< frame 123 1734000000.123456 >").
// Remote and error frames are not served: 0.
size_t ServeFormatBcmFrame(const TextFrame *frame, int64_t sec, uint32_t usec,
                           char out[SERVE_FRAME_TEXT_SIZE]);

// "< error REASON >", a '<' or '>' in the reason written as a blank; cut to
// fit size bytes, terminator included. Returns the length.
size_t ServeFormatError(const char *reason, char *out, size_t size);

// ---- the listening address ----

constexpr uint16_t SERVE_DEFAULT_PORT = 29536;
constexpr char SERVE_DEFAULT_ADDRESS[] = "127.0.0.1";
constexpr size_t SERVE_ADDRESS_SIZE = 16; // "255.255.255.255" and terminator

// Reads "ADDR:PORT", "ADDR" (the default port) or ":PORT" (the default
// address). Null on success, otherwise the reason.
const char *ServeParseEndpoint(const char *text, char address[SERVE_ADDRESS_SIZE], uint16_t *port);
