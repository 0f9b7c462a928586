// Looking for texts in a program's output.
#pragma once

#include <string>
#include <vector>

namespace zoruda2_test {

// How often what occurs in text, overlapping occurrences included.
size_t Count(const std::string &text, const std::string &what);

// Checks that the texts appear in this order in the output.
void ExpectInOrder(const std::string &output, const std::vector<std::string> &texts);

// Finds pattern in text, where "{n}" stands for a decimal number (digits,
// optionally a point and more digits) and "{line}" for any text that stays
// within one line; every other character stands for itself. The numbers
// matched go to numbers, in order. The first place where it matches counts.
bool FindPattern(const std::string &text, const std::string &pattern,
                 std::vector<std::string> *numbers = nullptr);

// The lines of a file, without their line ends; none when it cannot be read.
std::vector<std::string> FileLines(const std::string &path);

} // namespace zoruda2_test
