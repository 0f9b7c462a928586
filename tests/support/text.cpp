#include "tests/support/text.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace zoruda2_test {

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

void ExpectInOrder(const std::string &output, const std::vector<std::string> &texts) {
  size_t from = 0;
  for (const std::string &t : texts) {
    size_t at = output.find(t, from);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << Printable(t)
                                     << "\nin:\n" << output;
    from = at + t.size();
  }
}

std::vector<std::string> FileLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace zoruda2_test
