// Reading qzsim's environment settings (QZSIM_TRAFFIC, QZSIM_FAULT): comma-
// separated fields, blanks around each ignored.
#pragma once
#include <string>
#include <vector>

namespace qzsim {

// The fields of the text; none for a null, empty or blank text.
std::vector<std::string> SettingFields(const char *text);

// A whole field as an unsigned number (base 10, or 0: decimal or 0x hex).
bool SettingNumber(const std::string &field, int base, unsigned long &value);

// The field is the word (lower case), in any case.
bool SettingIs(const std::string &field, const char *word);

}  // namespace qzsim
