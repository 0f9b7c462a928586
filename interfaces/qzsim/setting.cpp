/*
 * Splits a setting's text into trimmed comma-separated fields and checks single fields, either as
 * a whole unsigned number or as a fixed word in any case.
 */
#include "interfaces/qzsim/setting.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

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

}  // namespace

std::vector<std::string> SettingFields(const char *text) {
  std::vector<std::string> fields;
  if (text == nullptr || Trim(text).empty())
    return fields;
  std::string rest = text;
  // A trailing comma, or two commas in a row, gives an empty field: "5,,ext" gives "5", "" and
  // "ext".
  for (;;) {
    size_t comma = rest.find(',');
    fields.push_back(Trim(rest.substr(0, comma)));
    if (comma == std::string::npos)
      break;
    rest = rest.substr(comma + 1);
  }
  return fields;
}

bool SettingNumber(const std::string &field, int base, unsigned long &value) {
  // A leading digit is required, so signs and leading blanks, which strtoul would accept, are
  // refused; errno catches overflow and *end catches trailing non-digits.
  if (field.empty() || !std::isdigit(static_cast<unsigned char>(field[0])))
    return false;
  errno = 0;
  char *end = nullptr;
  value = std::strtoul(field.c_str(), &end, base);
  return errno == 0 && *end == '\0';
}

bool SettingIs(const std::string &field, const char *word) {
  size_t i = 0;
  for (; i < field.size() && word[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(field[i])) != word[i])
      return false;
  return i == field.size() && word[i] == '\0';
}

}  // namespace qzsim
