// What the log tests share: running zoruda2 with the scripted driver, and
// reading the log files it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/objects.h"
#include "tests/support/program_run.h"

namespace log_test {

const std::string WORK = TEST_WORK_DIR "/log";
using zoruda2_test::NO_REGISTRY;
using zoruda2_test::TEST_DRIVERS;

// A fresh folder under the work folder.
inline std::string Folder(const std::string &name) {
  std::string dir = WORK + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// One log line: "(1734000000.123456) can0 123#DEADBEEF", with --log-direction
// "... 123#DEADBEEF T".
struct LogLine {
  int64_t us = 0;
  std::string name, frame;
  char direction = 0; // 'R', 'T', or 0 for none
};

// Whether text[at, at + n) are all of the characters in set.
inline bool AllOf(const std::string &text, size_t at, size_t n, const char *set) {
  if (at + n > text.size())
    return false;
  for (size_t i = at; i < at + n; ++i)
    if (strchr(set, text[i]) == nullptr || text[i] == '\0')
      return false;
  return true;
}

// A line in candump's form: "(" 10 digits "." 6 digits ") " name " " frame,
// the frame 3 or 8 upper-case hex digits, "#", then "R" with an optional
// length 1-8 or up to 8 pairs of upper-case hex digits. With directions, a
// frame line may end with " R" or " T".
inline bool ReadLogLine(const std::string &l, LogLine *out, bool directions = false) {
  const char *DIGITS = "0123456789";
  const char *HEX = "0123456789ABCDEF";
  const char *NAME = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";
  if (l.size() < 22 || l[0] != '(' || !AllOf(l, 1, 10, DIGITS) || l[11] != '.' ||
      !AllOf(l, 12, 6, DIGITS) || l.compare(18, 2, ") ") != 0)
    return false;
  size_t blank = l.find(' ', 20);
  if (blank == std::string::npos || blank == 20 || blank - 20 > 15 ||
      !AllOf(l, 20, blank - 20, NAME))
    return false;
  std::string frame = l.substr(blank + 1);
  char direction = 0;
  if (directions && frame.size() > 2 && frame[frame.size() - 2] == ' ' &&
      (frame.back() == 'R' || frame.back() == 'T')) {
    direction = frame.back();
    frame.resize(frame.size() - 2);
  }
  size_t hash = frame.find('#');
  if ((hash != 3 && hash != 8) || !AllOf(frame, 0, hash, HEX))
    return false;
  std::string payload = frame.substr(hash + 1);
  bool good = payload.empty() || payload == "R" ||
              (payload.size() == 2 && payload[0] == 'R' && payload[1] >= '1' && payload[1] <= '8') ||
              (payload.size() % 2 == 0 && payload.size() <= 16 && AllOf(payload, 0, payload.size(), HEX));
  if (!good)
    return false;
  *out = {std::stoll(l.substr(1, 10)) * 1000000 + std::stoll(l.substr(12, 6)),
          l.substr(20, blank - 20), frame, direction};
  return true;
}

// The lines of a log, each checked against candump's form (with directions
// allowed: python-can's); a line that is not in it fails the test.
inline std::vector<LogLine> ReadLog(const std::string &path, bool directions = false) {
  std::string text = ReadFile(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << path << " ends inside a line";
  EXPECT_EQ(text.find('\r'), std::string::npos) << path;
  std::vector<LogLine> lines;
  for (const std::string &l : Lines(text)) {
    LogLine line;
    if (ReadLogLine(l, &line, directions))
      lines.push_back(line);
    else
      ADD_FAILURE() << "not a candump log line: '" << l << "'";
  }
  return lines;
}

// "name frame" of each line.
inline std::vector<std::string> Frames(const std::vector<LogLine> &lines) {
  std::vector<std::string> out;
  for (const LogLine &l : lines)
    out.push_back(l.name + " " + l.frame);
  return out;
}

inline std::string Hex(const uint8_t *object) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < object[OBJ_LEN]; ++i) {
    s += digits[object[i] >> 4];
    s += digits[object[i] & 15];
  }
  return s;
}

inline std::string FrameHex(uint8_t oid, uint8_t channel, CanFrame frame, bool stamped = false,
                            uint32_t stamp = 0) {
  ObjectBuffer o{};
  BuildFrameObject(o, oid, channel, &frame, stamped, stamp);
  return Hex(o);
}

inline std::string StatusHex(uint8_t channel, uint8_t status, uint8_t chipError) {
  ObjectBuffer o{};
  BuildChipStatus(o, channel, status, chipError, false, 0);
  return Hex(o);
}

inline int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace log_test
