// The key decoder on its own, fed from a byte source with a clock of its
// own: bytes arrive at given times, so that the pauses that tell a lone Esc
// from a sequence, and a late sequence from a dropped one, are exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/posix/key_decoder.h"
#include "tests/keys/key_cases.h"

namespace {

using namespace zoruda2_keys;

// Bytes that arrive at a time (ms from the start).
struct Arrival {
  int at;
  std::string bytes;
};

// Delivers the arrivals on a clock that moves only by the waits asked for.
struct ScriptedInput {
  ScriptedInput(std::vector<Arrival> a, bool e) : arrivals(std::move(a)), ends(e) {}
  std::vector<Arrival> arrivals;
  bool ends; // the input ends once every arrival is taken
  std::string arrived;
  size_t read = 0;
  size_t nextArrival = 0;
  int64_t now = 0;

  bool Exhausted() const { return read == arrived.size() && nextArrival == arrivals.size(); }

  static int Next(void *context, int waitMs) {
    auto *in = static_cast<ScriptedInput *>(context);
    if (in->read < in->arrived.size())
      return static_cast<unsigned char>(in->arrived[in->read++]);
    if (in->nextArrival == in->arrivals.size()) {
      if (in->ends)
        return KEY_SOURCE_END;
      in->now += waitMs < 0 ? 0 : waitMs;
      return KEY_SOURCE_NONE;
    }
    const Arrival &a = in->arrivals[in->nextArrival];
    if (waitMs >= 0 && a.at > in->now + waitMs) {
      in->now += waitMs;
      return KEY_SOURCE_NONE;
    }
    if (a.at > in->now)
      in->now = a.at;
    in->arrived += a.bytes;
    ++in->nextArrival;
    return static_cast<unsigned char>(in->arrived[in->read++]);
  }
  static void Unget(void *context) { --static_cast<ScriptedInput *>(context)->read; }
  static int64_t Now(void *context) { return static_cast<ScriptedInput *>(context)->now; }
};

// Decodes keys until every byte is taken (and, for an input that ends, the
// end has been read once): the codes in order.
std::vector<int> Decode(std::vector<Arrival> arrivals, bool terminal = true, bool ends = false) {
  ScriptedInput in(std::move(arrivals), ends);
  KeyByteSource source{ScriptedInput::Next, ScriptedInput::Unget, ScriptedInput::Now, &in};
  std::vector<int> codes;
  for (int keys = 0; keys < 100; ++keys) {
    bool last = in.Exhausted();
    if (last && !ends)
      break;
    int key[2] = {-1, -1};
    int count = DecodeKey(source, terminal, -1, key);
    EXPECT_LE(count, 2);
    codes.insert(codes.end(), key, key + count);
    if (last)
      break;
  }
  return codes;
}

TEST(KeyDecoder, KeysFromATerminal) {
  for (const KeyCase &c : kKeyCases) {
    std::vector<int> expected = c.codes;
    expected.push_back('z');
    EXPECT_EQ(Decode({{0, std::string(c.bytes) + "z"}}), expected) << c.name;
  }
}

TEST(KeyDecoder, PausesTellAnEscFromASequence) {
  struct Case {
    const char *what;
    std::vector<Arrival> arrivals;
    std::vector<int> codes;
  };
  const int wait = KEY_ESCAPE_WAIT_MS;
  const int limit = KEY_SEQUENCE_LIMIT_MS;
  const Case cases[] = {
      {"a lone Esc at the end", {{0, "\x1b"}}, {27}},
      {"'[' just in time", {{0, "\x1b"}, {wait, "[A"}}, {224, 72}},
      {"'[' too late: Esc, then keys", {{0, "\x1b"}, {wait + 1, "[A"}}, {27, '[', 'A'}},
      {"Esc twice, apart", {{0, "\x1b"}, {100, "\x1b"}}, {27, 27}},
      {"the rest of a sequence late but in time",
       {{0, "\x1b[1;"}, {limit, "5A"}}, {224, 72}},
      {"a sequence not ended in time is dropped; its tail is keys",
       {{0, "\x1b["}, {limit + 1, "Az"}}, {'A', 'z'}},
      {"the limit counts from the sequence's start",
       {{0, "\x1b[1"}, {limit / 2, "5"}, {limit + 1, "~z"}}, {'~', 'z'}},
      {"console F1 split", {{0, "\x1b[["}, {500, "A"}}, {0, 59}},
      {"console sequence cut short", {{0, "\x1b[["}}, {}},
      {"a control byte ends a sequence and is a key", {{0, "\x1b[1\x01z"}}, {1, 'z'}},
      {"and ends a console sequence", {{0, "\x1b[[\x01z"}}, {1, 'z'}},
      {"console sequence with another final", {{0, "\x1b[[xz"}}, {'z'}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Decode(c.arrivals), c.codes) << c.what;
}

TEST(KeyDecoder, TheEndOfTheInputIsEsc) {
  struct Case {
    const char *what;
    std::string bytes;
    bool terminal;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"terminal, nothing", "", true, {27}},
      {"terminal, a key", "a", true, {'a', 27}},
      {"terminal, a sequence cut by the end", "\x1b[1;", true, {27}},
      {"terminal, an Esc", "\x1b", true, {27, 27}},
      {"pipe, nothing", "", false, {27}},
      // From a pipe every byte is a key, Esc and the bytes of a sequence too.
      {"pipe, keys", std::string("a\x1b[A\xe0H\0", 7), false, {'a', 27, '[', 'A', 0xE0, 'H', 0, 27}},
  };
  for (const Case &c : cases) {
    std::vector<Arrival> arrivals;
    if (!c.bytes.empty())
      arrivals.push_back({0, c.bytes});
    EXPECT_EQ(Decode(arrivals, c.terminal, true), c.codes) << c.what;
  }
}

TEST(KeyDecoder, NoKeyWhenNothingCameInTime) {
  ScriptedInput in({{50, "a"}}, false);
  KeyByteSource source{ScriptedInput::Next, ScriptedInput::Unget, ScriptedInput::Now, &in};
  int codes[2];
  EXPECT_EQ(DecodeKey(source, true, 0, codes), 0);
  EXPECT_EQ(DecodeKey(source, true, 49, codes), 0);
  ASSERT_EQ(DecodeKey(source, true, 1, codes), 1);
  EXPECT_EQ(codes[0], 'a');
}

} // namespace
