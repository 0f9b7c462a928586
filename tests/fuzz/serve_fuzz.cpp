// Any bytes as what a client of the socketcand server sends: cut into reads
// of any size, cut into messages, each taken as a command in the mode the
// connection is in. Nothing may read or write outside its buffer; each
// message stays within the longest allowed; each command is one the server
// can do (a frame to send is a frame the bus can carry); each answer is one
// whole message. The same bytes as a frame, formatted both ways, and as a
// listening address.
#include <cstdint>
#include <cstring>
#include <memory>

#include "console/serve/serve_codec.h"

namespace {

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// One message: '<', no '>' before the last byte, '>'.
void CheckMessage(const char *text, size_t length) {
  Check(length >= 2 && length <= SERVE_MESSAGE_MAX);
  Check(text[0] == '<' && text[length - 1] == '>');
  Check(memchr(text, '>', length - 1) == nullptr);
}

void CheckFrame(const CanFrame &f) {
  Check(f.dlc <= 8 && !f.remote);
  Check(f.extended ? f.id <= CANID_EFF_MASK : f.id <= CANID_SFF_MASK);
}

void CheckCommand(const ServeCommand &c, ServeMode before, const ServeSession &s) {
  Check(memchr(c.reason, '\0', sizeof c.reason) != nullptr);
  char answer[SERVE_REASON_SIZE + 16];
  size_t n = ServeFormatError(c.reason, answer, sizeof answer);
  CheckMessage(answer, n);
  Check(strncmp(answer, "< error ", 8) == 0);
  Check(c.mode == s.mode);
  switch (c.action) {
  case SERVE_ACT_NONE:
    Check(c.reply != SERVE_REPLY_OK && s.mode == before);
    break;
  case SERVE_ACT_OPEN:
    Check(before == SERVE_NO_BUS && s.mode == SERVE_BCM && c.channel < CHANNEL_COUNT);
    break;
  case SERVE_ACT_MODE:
    Check(before != SERVE_NO_BUS && s.mode != SERVE_NO_BUS);
    break;
  case SERVE_ACT_SEND:
  case SERVE_ACT_ADD:
  case SERVE_ACT_UPDATE:
  case SERVE_ACT_DELETE:
    Check(!s.readonly && before != SERVE_NO_BUS);
    CheckFrame(c.frame);
    break;
  case SERVE_ACT_SUBSCRIBE:
  case SERVE_ACT_FILTER:
  case SERVE_ACT_UNSUBSCRIBE:
    Check(before == SERVE_BCM);
    CheckFrame(c.frame);
    Check(c.maskLength <= 8);
    break;
  }
  if (c.action == SERVE_ACT_ADD)
    Check(c.periodUs >= 100 && c.periodUs <= 3600000000u);
  Check(c.close == s.over);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte: the size of each read (1 to 64) and read-only or not.
  size_t chunk = (data[0] & 0x3F) + 1;
  ServeSession session{SERVE_NO_BUS, (data[0] & 0x40) != 0, false};
  ServeBuses buses{};
  strcpy(buses.names[0], "can0");
  strcpy(buses.names[1], "vcan1");
  buses.count = 2;
  ServeTokenizer tokenizer;
  ServeTokenizerReset(&tokenizer);
  for (size_t at = 1; at < size && !session.over;) {
    size_t length = size - at < chunk ? size - at : chunk;
    // Each read in a heap block of its size, so that a read past it shows.
    auto read = std::make_unique<char[]>(length);
    memcpy(read.get(), data + at, length);
    at += length;
    for (size_t used = 0, from = 0; from < length && !session.over; from += used) {
      ServeToken token = ServeTokenize(&tokenizer, read.get() + from, length - from, &used);
      Check(used > 0 && used <= length - from);
      ServeCommand command;
      ServeMode before = session.mode;
      if (token == SERVE_TOKEN_MESSAGE) {
        CheckMessage(tokenizer.text, tokenizer.length);
        ServeSessionTake(&session, &buses, tokenizer.text, tokenizer.length, &command);
        CheckCommand(command, before, session);
      } else if (token != SERVE_TOKEN_NONE) {
        ServeSessionRefuse(token, &command);
        Check(command.reply == SERVE_REPLY_ERROR && command.action == SERVE_ACT_NONE);
      }
    }
  }

  // The bytes as a frame, in both modes' notation.
  TextFrame frame{};
  memcpy(&frame, data, size < sizeof frame ? size : sizeof frame);
  int64_t sec = 0;
  if (size > sizeof frame)
    memcpy(&sec, data + sizeof frame, size - sizeof frame < 8 ? size - sizeof frame : 8);
  auto out = std::make_unique<char[]>(SERVE_FRAME_TEXT_SIZE);
  size_t n = ServeFormatRawFrame(&frame, sec, frame.canId, out.get());
  Check(n < SERVE_FRAME_TEXT_SIZE);
  if (n > 0)
    CheckMessage(out.get(), n);
  n = ServeFormatBcmFrame(&frame, sec, frame.canId, out.get());
  Check(n < SERVE_FRAME_TEXT_SIZE);
  if (n > 0)
    CheckMessage(out.get(), n);

  // And as a listening address.
  auto text = std::make_unique<char[]>(size + 1);
  memcpy(text.get(), data, size);
  text[size] = '\0';
  char address[SERVE_ADDRESS_SIZE];
  uint16_t port;
  if (ServeParseEndpoint(text.get(), address, &port) == nullptr)
    Check(port != 0 && strlen(address) < SERVE_ADDRESS_SIZE);
  return 0;
}
