/*
 * Tests the conversion between CAN frames and the "id#data" text that the Linux CAN tools read and
 * write. It covers formatting, parsing, refusal with a readable reason, a round trip over random
 * frames, and conversion to and from CanFrame. Frame, Text and Same are the shared helpers: Frame
 * builds a TextFrame, Text formats one and checks the returned length, and Same compares two
 * frames the way the text form can tell them apart. The last test writes a log that can-utils'
 * log2long reads back, so both sides must agree on every frame.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "display/frame_text.h"

namespace {

// A len of 0xFF means "use data.size()". An explicit len lets a remote frame carry a length with
// no bytes (7FF#R4) or a frame carry len 12 with only 8 bytes. Bytes past the eighth are dropped.
TextFrame Frame(uint32_t canId, std::vector<uint8_t> data, uint8_t len = 0xFF) {
  TextFrame f{};
  f.canId = canId;
  f.len = len == 0xFF ? static_cast<uint8_t>(data.size()) : len;
  for (size_t i = 0; i < data.size() && i < 8; ++i)
    f.data[i] = data[i];
  return f;
}

// The returned length must equal strlen of the text, so the count and the terminator agree.
std::string Text(const TextFrame &f) {
  char out[FRAME_TEXT_SIZE];
  size_t n = FormatFrameText(&f, out);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}

bool Same(const TextFrame &a, const TextFrame &b) {
  if (a.canId != b.canId || a.len != b.len)
    return false;
  // A frame with the error flag is never treated as remote here, even with the RTR bit set, so its
  // bytes are still compared. A remote frame's bytes are skipped because its text (R or R4)
  // carries none.
  bool remote = (a.canId & CANID_RTR_FLAG) && !(a.canId & CANID_ERR_FLAG);
  for (int i = 0; !remote && i < a.len; ++i)
    if (a.data[i] != b.data[i])
      return false;
  return true;
}

TEST(FrameText, FormatsAsTheLinuxToolsWrite) {
  struct Case {
    TextFrame frame;
    const char *text;
  };
  // Standard ids print as three digits and extended ids as eight, so 0x155 with EFF becomes
  // 00000155. An error-flagged id also prints eight digits. Bits above the 11-bit standard range
  // are dropped (0x1800 gives 000). Len 12 prints only the eight stored bytes.
  const Case cases[] = {
      {Frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), "123#DEADBEEF"},
      {Frame(0x001, {}), "001#"},
      {Frame(0x7FF, {0x0a}), "7FF#0A"},
      {Frame(CANID_EFF_FLAG | 0x1ABCDEF0, {1, 2}), "1ABCDEF0#0102"},
      {Frame(CANID_EFF_FLAG | 0x155, {}), "00000155#"},
      {Frame(CANID_RTR_FLAG | 0x321, {}), "321#R"},
      {Frame(CANID_RTR_FLAG | 0x7FF, {}, 4), "7FF#R4"},
      {Frame(CANID_EFF_FLAG | CANID_RTR_FLAG | 0x1FFFFFFF, {}, 8), "1FFFFFFF#R8"},
      {Frame(CANID_ERR_FLAG | 0x4, {0, 4, 0, 0, 0, 0, 0, 0}), "20000004#0004000000000000"},
      // Bits outside the identifier are not written.
      {Frame(0x1800, {}), "000#"},
      {Frame(0x123, {1, 2, 3, 4, 5, 6, 7, 8}, 12), "123#0102030405060708"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Text(c.frame), c.text);
}

TEST(FrameText, ReadsTheCansendGrammar) {
  struct Case {
    const char *text;
    TextFrame frame;
  };
  // The parser accepts lower-case hex, dots between and around the bytes, and a lower-case r.
  // Eight id digits make the frame extended.
  const Case cases[] = {
      {"123#DEADBEEF", Frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
      {"123#deadbeef", Frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
      {"123#DE.AD.BE.EF", Frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
      {"123#.11.", Frame(0x123, {0x11})},
      {"5A1#", Frame(0x5A1, {})},
      {"1ABCDEF0#R", Frame(CANID_EFF_FLAG | CANID_RTR_FLAG | 0x1ABCDEF0, {})},
      {"7FF#R4", Frame(CANID_RTR_FLAG | 0x7FF, {}, 4)},
      {"7ff#r", Frame(CANID_RTR_FLAG | 0x7FF, {})},
      {"00000001#0102030405060708", Frame(CANID_EFF_FLAG | 1, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"20000004#0004000000000000", Frame(CANID_ERR_FLAG | 4, {0, 4, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case &c : cases) {
    TextFrame f;
    const char *reason = ParseFrameText(c.text, &f);
    EXPECT_EQ(reason, nullptr) << c.text << ": " << reason;
    EXPECT_TRUE(Same(f, c.frame)) << c.text;
  }
}

TEST(FrameText, RefusesWhatIsNotAFrameWithAReason) {
  // Each case is refused: ids that are not 3 or 8 digits, an odd digit count, more than 8 bytes, R
  // with a length above 8 or with two digits, a standard id above 7FF, a remote error frame, and
  // spaces at either end.
  for (const char *bad : {"", "123", "12#11", "1234#11", "123456789#11", "12G#11", "#11",
                          "123#1", "123#112", "123#11..22", "123#1122334455667788AA",
                          "123#R9", "123#R44", "123#RX", "800#11", "40000123#11",
                          "123##1112233", "20000004#R", "123#11 ", " 123#11"}) {
    TextFrame f;
    const char *reason = ParseFrameText(bad, &f);
    ASSERT_NE(reason, nullptr) << "'" << bad << "' was taken";
    // A reason longer than ten characters requires a real explanation, not an empty or one-word
    // string.
    EXPECT_GT(std::string(reason).size(), 10u) << bad;
  }
}

TEST(FrameText, ReadingWhatWasWrittenGivesTheFrameBack) {
  // The fixed seed makes any failing frame repeat on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    TextFrame f{};
    bool extended = random() & 1, remote = random() % 4 == 0;
    // Masking with CANID_EFF_MASK or CANID_SFF_MASK keeps every id in the range the parser
    // accepts. One frame in four is remote, and a remote frame's bytes stay zero.
    f.canId = extended ? (CANID_EFF_FLAG | (random() & CANID_EFF_MASK)) : random() & CANID_SFF_MASK;
    if (remote)
      f.canId |= CANID_RTR_FLAG;
    f.len = static_cast<uint8_t>(random() % 9);
    if (!remote)
      for (int b = 0; b < f.len; ++b)
        f.data[b] = static_cast<uint8_t>(random());
    std::string text = Text(f);
    TextFrame back;
    ASSERT_EQ(ParseFrameText(text.c_str(), &back), nullptr) << text;
    ASSERT_TRUE(Same(f, back)) << text;
  }
}

TEST(FrameText, ObjectFramesAndTextFramesCarryTheSameFrame) {
  CanFrame can{};
  can.id = 0x155;
  can.extended = true;
  // dlc 12 still carries only 8 bytes. Converting to text and back gives dlc 8, as checked below.
  can.dlc = 12; // carries 8 bytes
  for (int i = 0; i < 8; ++i)
    can.data[i] = static_cast<uint8_t>(i + 1);
  TextFrame f;
  TextFrameFromCanFrame(&can, &f);
  EXPECT_EQ(Text(f), "00000155#0102030405060708");
  CanFrame back;
  ASSERT_TRUE(CanFrameFromTextFrame(&f, &back));
  EXPECT_EQ(back.id, 0x155u);
  EXPECT_TRUE(back.extended);
  EXPECT_EQ(back.dlc, 8);

  can = CanFrame{};
  can.id = 0x7FF;
  can.remote = true;
  can.dlc = 4;
  TextFrameFromCanFrame(&can, &f);
  EXPECT_EQ(Text(f), "7FF#R4");
  TextFrame error = Frame(CANID_ERR_FLAG | 0x40, {});
  // A frame with the error flag has no CanFrame form, so the conversion reports false.
  EXPECT_FALSE(CanFrameFromTextFrame(&error, &back));
}

// The peer: can-utils' log2long reads log lines with the tools' own parser
// and prints each frame's identifier, length and bytes. What we write must
// read as the frame we meant, and what we read as the frame the tools read.
TEST(FrameText, CanUtilsReadsOurTextsAsTheirFrames) {
  // The shell's command -v finds log2long on the PATH. Without it the test is skipped rather than
  // failed.
  if (system("command -v log2long >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "can-utils is not installed (scripts/deps.sh installs it)";
  // The fixed frames cover the edges: id 0, 7FF, extended 0, the largest extended id, remote
  // frames with and without a length, and an error frame. The 200 random frames after them are
  // never remote.
  std::vector<TextFrame> frames = {
      Frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), Frame(0, {}), Frame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
      Frame(CANID_EFF_FLAG | 0x1ABCDEF0, {0xFF}), Frame(CANID_EFF_FLAG, {}),
      Frame(CANID_RTR_FLAG | 0x321, {}), Frame(CANID_RTR_FLAG | 0x7FF, {}, 4),
      Frame(CANID_EFF_FLAG | CANID_RTR_FLAG | 0x1FFFFFFF, {}, 8),
      Frame(CANID_ERR_FLAG | 0x4, {0, 4, 0, 0, 0, 0, 0, 0})};
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    TextFrame f{};
    f.canId = random() & 1 ? CANID_EFF_FLAG | (random() & CANID_EFF_MASK) : random() & CANID_SFF_MASK;
    f.len = static_cast<uint8_t>(random() % 9);
    for (int b = 0; b < f.len; ++b)
      f.data[b] = static_cast<uint8_t>(random());
    frames.push_back(f);
  }
  // Inputs in the grammar's other spellings, read by both.
  const char *spelled[] = {"123#de.ad.be.ef", "123#.11.", "1abcdef0#r", "7ff#R8", "00000001#"};
  const std::string path = testing::TempDir() + "frame_text_peer.log";
  {
    std::ofstream log(path);
    for (const TextFrame &f : frames)
      log << "(1.000000) can0 " << Text(f) << "\n";
    for (const char *s : spelled)
      log << "(1.000000) can0 " << s << "\n";
  }
  std::string command = "log2long < '" + path + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char line[256];
  while (fgets(line, sizeof line, pipe))
    lines.push_back(line);
  ASSERT_EQ(pclose(pipe), 0);
  // log2long must print exactly one line per input line, so line i always matches frame i.
  ASSERT_EQ(lines.size(), frames.size() + std::size(spelled));
  for (size_t i = 0; i < lines.size(); ++i) {
    TextFrame expected;
    if (i < frames.size()) {
      expected = frames[i];
    } else {
      ASSERT_EQ(ParseFrameText(spelled[i - frames.size()], &expected), nullptr);
    }
    // "(1.000000)  can0  1ABCDEF0   [2]  01 02   '..'" or "... [4]  remote request"
    std::istringstream in(lines[i]);
    std::string stamp, device, id, len;
    in >> stamp >> device >> id >> len;
    uint32_t canId = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
    // log2long prints eight id digits for both extended and error frames. The EFF flag is restored
    // only when the error flag is absent.
    if (id.size() == 8 && !(canId & CANID_ERR_FLAG))
      canId |= CANID_EFF_FLAG;
    SCOPED_TRACE(lines[i]);
    // The RTR bit is copied from the expected frame because log2long shows it as "remote request"
    // rather than in the id; that text is checked below.
    EXPECT_EQ(canId | (expected.canId & CANID_RTR_FLAG), expected.canId);
    EXPECT_EQ(len, "[" + std::to_string(expected.len) + "]");
    if (expected.canId & CANID_RTR_FLAG) {
      EXPECT_NE(lines[i].find("remote request"), std::string::npos);
    } else {
      for (int b = 0; b < expected.len; ++b) {
        std::string byte;
        in >> byte;
        EXPECT_EQ(std::stoul(byte, nullptr, 16), expected.data[b]) << "byte " << b;
      }
    }
  }
}

} // namespace
