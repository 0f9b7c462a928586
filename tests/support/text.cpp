/*
 * Text searches over captured output. Count and ExpectInOrder are plain repeated std::string::find
 * calls. FindPattern tries each start offset of the text in turn, and at each one hands the whole
 * pattern to the recursive matcher MatchAt. MatchAt collects the numbers it captures into a
 * scratch vector, and they reach the caller only when a match succeeds. FileLines reads a whole
 * file into lines.
 */
#include "tests/support/text.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace zoruda2_test {

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  // Searching again from at + 1 rather than from past the match is what counts overlapping
  // occurrences: "aa" in "aaa" gives 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

void ExpectInOrder(const std::string &output, const std::vector<std::string> &texts) {
  size_t from = 0;
  for (const std::string &t : texts) {
    size_t at = output.find(t, from);
    // ASSERT_NE returns from ExpectInOrder at the first missing text, so the texts after it are
    // not checked.
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << Printable(t)
                                     << "\nin:\n" << output;
    // The next text is searched from just past this match, so two consecutive texts may not
    // overlap in the output.
    from = at + t.size();
  }
}

namespace {

const std::string NUMBER = "{n}";
const std::string ANY_IN_LINE = "{line}";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether pattern (from p on) matches text from t on; numbers collects.
bool MatchAt(const std::string &text, size_t t, const std::string &pattern, size_t p,
             std::vector<std::string> &numbers) {
  while (p < pattern.size()) {
    if (pattern.compare(p, NUMBER.size(), NUMBER) == 0) {
      size_t end = t;
      while (end < text.size() && IsDigit(text[end]))
        ++end;
      if (end == t)
        return false;
      // The point joins the number only when a digit follows it: "12.5x" captures "12.5", while in
      // "12.x" only "12" is captured and the point is left for the pattern.
      if (end + 1 < text.size() && text[end] == '.' && IsDigit(text[end + 1]))
        for (++end; end < text.size() && IsDigit(text[end]);)
          ++end;
      numbers.push_back(text.substr(t, end - t));
      t = end;
      p += NUMBER.size();
    } else if (pattern.compare(p, ANY_IN_LINE.size(), ANY_IN_LINE) == 0) {
      // {line} is matched lazily: the rest of the pattern is tried after the shortest stretch
      // first, growing one character at a time. The stretch never takes in a newline, but the rest
      // of the pattern may still start at one.
      for (size_t end = t;; ++end) {
        size_t kept = numbers.size();
        if (MatchAt(text, end, pattern, p + ANY_IN_LINE.size(), numbers))
          return true;
        // Numbers captured by a failed try are dropped, so only the numbers of the successful
        // match remain.
        numbers.resize(kept);
        if (end >= text.size() || text[end] == '\n')
          return false;
      }
    } else {
      if (t >= text.size() || text[t] != pattern[p])
        return false;
      ++t;
      ++p;
    }
  }
  return true;
}

} // namespace

bool FindPattern(const std::string &text, const std::string &pattern,
                 std::vector<std::string> *numbers) {
  // t runs up to text.size() inclusive, so a pattern that can match empty text is also tried at
  // the very end.
  for (size_t t = 0; t <= text.size(); ++t) {
    std::vector<std::string> found;
    if (MatchAt(text, t, pattern, 0, found)) {
      // The caller's vector is written only on success, so a failed search leaves it as it was.
      if (numbers != nullptr)
        *numbers = found;
      return true;
    }
  }
  return false;
}

std::vector<std::string> FileLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // A file that cannot be opened makes getline fail at once, so the result is empty; a final line
  // end gives no empty last line.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace zoruda2_test
