#include "interfaces/qzsim/traffic.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qzsim {

namespace {

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

// A whole field as an unsigned number (base 0: decimal or 0x hex).
bool Number(const std::string &field, int base, unsigned long &value) {
  if (field.empty() || !std::isdigit(static_cast<unsigned char>(field[0])))
    return false;
  errno = 0;
  char *end = nullptr;
  value = std::strtoul(field.c_str(), &end, base);
  return errno == 0 && *end == '\0';
}

// The field is the word, in any case.
bool Is(const std::string &field, const char *word) {
  size_t i = 0;
  for (; i < field.size() && word[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(field[i])) != word[i])
      return false;
  return i == field.size() && word[i] == '\0';
}

}  // namespace

std::string ParseTraffic(const char *text, TrafficSpec &spec) {
  spec = TrafficSpec();
  if (text == nullptr || Trim(text).empty())
    return "";

  std::vector<std::string> fields;
  std::string rest = text;
  for (;;) {
    size_t comma = rest.find(',');
    fields.push_back(Trim(rest.substr(0, comma)));
    if (comma == std::string::npos)
      break;
    rest = rest.substr(comma + 1);
  }
  if (fields.size() > 4)
    return "QZSIM_TRAFFIC: more than 4 fields";

  unsigned long value = 0;
  if (Is(fields[0], "full")) {
    spec.full = true;
  } else if (Number(fields[0], 10, value) && value >= 1 && value <= 1000000) {
    spec.rate = uint32_t(value);
  } else {
    return "QZSIM_TRAFFIC: rate '" + fields[0].substr(0, 20) + "' is not full or 1-1000000";
  }

  if (fields.size() > 2) {
    if (Is(fields[2], "ext"))
      spec.extended = true;
    else if (!Is(fields[2], "std"))
      return "QZSIM_TRAFFIC: '" + fields[2].substr(0, 20) + "' is not std or ext";
  }
  if (fields.size() > 1) {
    uint32_t limit = spec.extended ? 0x1FFFFFFF : 0x7FF;
    if (!Number(fields[1], 0, value) || value > limit)
      return "QZSIM_TRAFFIC: identifier '" + fields[1].substr(0, 20) + "' out of range";
    spec.id = uint32_t(value);
  }
  if (fields.size() > 3) {
    if (!Number(fields[3], 10, value) || value < 4 || value > 8)
      return "QZSIM_TRAFFIC: length '" + fields[3].substr(0, 20) + "' is not 4-8";
    spec.length = uint8_t(value);
  }
  spec.enabled = true;
  return "";
}

}  // namespace qzsim
