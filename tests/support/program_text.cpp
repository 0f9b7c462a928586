/*
 * Rewrites the parts of the program's output that change from run to run, so tests can compare it
 * exactly: the build date after the banner becomes DATE, and the number after each " Time:"
 * becomes T. Both functions scan with find and copy the text between matches. Anything that does
 * not fit the expected shape is kept unchanged.
 */
#include "tests/support/program_text.h"


namespace zoruda2_test {

namespace {

bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// "Mmm dd yyyy\n" at text[at], the day's first digit 1-3 or a blank.
bool IsBuildDate(const std::string &text, size_t at) {
  // Twelve characters: three for the month, a blank, two for the day, a blank, four for the year,
  // a newline.
  if (text.size() < at + 12)
    return false;
  const char *d = text.data() + at;
  return Upper(d[0]) && Lower(d[1]) && Lower(d[2]) && d[3] == ' ' &&
         (d[4] == ' ' || (d[4] >= '1' && d[4] <= '3')) && Digit(d[5]) && d[6] == ' ' &&
         Digit(d[7]) && Digit(d[8]) && Digit(d[9]) && Digit(d[10]) && d[11] == '\n';
}

} // namespace

std::string WithoutBuildDate(const std::string &text) {
  static const std::string banner = "+++++ ZoRuda2 +++++ ";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(banner, from)) != std::string::npos;) {
    size_t date = at + banner.size();
    out.append(text, from, date - from);
    if (IsBuildDate(text, date)) {
      out += "DATE\n";
      from = date + 12;
    } else {
      // Not a date: scanning resumes just after the banner, which is already copied.
      from = date;
    }
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string WithoutTimeStamps(const std::string &text) {
  static const std::string label = " Time:";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(label, from)) != std::string::npos;) {
    size_t end = at + label.size();
    while (end < text.size() && text[end] == ' ')
      ++end;
    size_t digits = end;
    while (end < text.size() && Digit(text[end]))
      ++end;
    out.append(text, from, at - from);
    // The blanks between the label and the digits are dropped along with the digits.
    if (end > digits) {
      out += " Time:T";
      from = end;
    } else {
      // With no digits, only the label is copied, and scanning restarts right after it, so the
      // blanks that followed are kept.
      out += label;
      from = at + label.size();
    }
  }
  out.append(text, from, std::string::npos);
  return out;
}

} // namespace zoruda2_test
