// What the log tests share: running zoruda2 with the scripted driver, and
// reading the log files it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/objects.h"

namespace log_test {

const std::string WORK = TEST_WORK_DIR "/log";
const std::string NO_REGISTRY = "ZORUDA2_REGISTRY=" TEST_WORK_DIR "/none.reg";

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

// One log line: "(1734000000.123456) can0 123#DEADBEEF".
struct LogLine {
  int64_t us = 0;
  std::string name, frame;
};

// The lines of a log, each checked against candump's form; a line that is
// not in it fails the test.
inline std::vector<LogLine> ReadLog(const std::string &path) {
  static const std::regex form(R"(\(([0-9]{10})\.([0-9]{6})\) ([A-Za-z0-9_.-]{1,15}) )"
                               R"(([0-9A-F]{3}#(R[0-8]?|([0-9A-F]{2}){0,8})|[0-9A-F]{8}#(R[0-8]?|([0-9A-F]{2}){0,8})))");
  std::string text = ReadFile(path);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << path << " ends inside a line";
  EXPECT_EQ(text.find('\r'), std::string::npos) << path;
  std::vector<LogLine> lines;
  for (const std::string &l : Lines(text)) {
    std::smatch m;
    if (!std::regex_match(l, m, form)) {
      ADD_FAILURE() << "not a candump log line: '" << l << "'";
      continue;
    }
    lines.push_back({std::stoll(m[1]) * 1000000 + std::stoll(m[2]), m[3], m[4]});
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
