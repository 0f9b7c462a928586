/*
 * Reads the scripted driver's script into rules, one per non-empty line, in file order. Each line
 * is split into tokens, where quoted text stays whole and '#' outside quotes ends the line; the
 * first tokens choose the selector and the rest are read as actions. Numbers, hex bytes and answer
 * items are parsed by small helpers, and every error goes through ScriptError, which prints the
 * line and aborts, so a script with an error yields no rules at all.
 */
#include "tests/scripted_driver/scripted_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace scripted {

namespace {

[[noreturn]] void ScriptError(int line, const std::string &what) {
  std::fprintf(stderr, "scripted: script line %d: %s\n", line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Inside quotes every character, blanks and '#' included, joins the token, and the closing quote
// ends quoting but not the token: LL0003"no board"00 stays one token.
std::vector<std::string> Tokens(const std::string &line, int lineNumber) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  bool inToken = false;
  for (char c : line) {
    if (quoted) {
      current += c;
      if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '#')
      break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (inToken)
        tokens.push_back(current);
      current.clear();
      inToken = false;
      continue;
    }
    inToken = true;
    current += c;
    if (c == '"')
      quoted = true;
  }
  if (quoted)
    ScriptError(lineNumber, "unterminated text");
  if (inToken)
    tokens.push_back(current);
  return tokens;
}

// Base 0 takes decimal, 0x hex and leading-0 octal ("0x10" is 16, "010" is 8); the leading-digit
// test refuses the signs and leading blanks that strtoul itself accepts, such as "-1".
unsigned Number(const std::string &token, int line) {
  char *end = nullptr;
  unsigned long v = std::strtoul(token.c_str(), &end, 0);
  if (token.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(token[0])))
    ScriptError(line, "'" + token + "' is not a number");
  return unsigned(v);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool IsAction(const std::string &token) {
  return token == "status" || token == "answer" || token == "none" || token == "nosignal" ||
         token == "delay";
}

// Hex pairs, "??" (when wildcards are allowed: -1), "LL" (-2) and quoted texts.
std::vector<int> HexBytes(const std::string &token, bool wildcards, int line) {
  std::vector<int> out;
  for (size_t i = 0; i < token.size();) {
    // The text's characters are copied without a terminator; Tokens has already refused a quote
    // left open.
    if (token[i] == '"') {
      size_t close = token.find('"', i + 1);
      for (size_t k = i + 1; k < close; ++k)
        out.push_back(static_cast<unsigned char>(token[k]));
      i = close + 1;
      continue;
    }
    if (i + 1 >= token.size())
      ScriptError(line, "odd number of hex digits in '" + token + "'");
    std::string pair = token.substr(i, 2);
    if (pair == "??" && wildcards) {
      out.push_back(-1);
    } else if (pair == "LL" && !wildcards) {
      out.push_back(-2);
    } else {
      int hi = HexDigit(pair[0]), lo = HexDigit(pair[1]);
      if (hi < 0 || lo < 0)
        ScriptError(line, "'" + pair + "' is not a hex byte in '" + token + "'");
      out.push_back(hi * 16 + lo);
    }
    i += 2;
  }
  return out;
}

std::vector<Item> ParseItem(const std::string &token, int line) {
  Item item;
  if (token[0] == '!') {
    item.readStatus = true;
    item.status = Number(token.substr(1), line);
    return {item};
  }
  std::string object = token;
  unsigned count = 1;
  // A star is a count only when no quote follows it, so a '*' inside a text stays text: LL0003*2
  // gives two objects, 00"a*b" one.
  size_t star = token.rfind('*');
  if (star != std::string::npos && token.find('"', star) == std::string::npos) {
    object = token.substr(0, star);
    count = Number(token.substr(star + 1), line);
  }
  std::vector<int> bytes = HexBytes(object, false, line);
  if (bytes.size() > 255)
    ScriptError(line, "an object is at most 255 bytes");
  for (int b : bytes)
    item.bytes.push_back(uint8_t(b == -2 ? int(bytes.size()) : b));
  // A count of 0 gives no items at all.
  return std::vector<Item>(count, item);
}

}  // namespace

std::vector<Rule> ParseScript(const char *path) {
  std::vector<Rule> rules;
  if (path == nullptr || *path == '\0')
    return rules;
  std::ifstream in(path);
  if (!in)
    ScriptError(0, std::string("cannot read ") + path);
  std::string text;
  int lineNumber = 0;
  while (std::getline(in, text)) {
    ++lineNumber;
    std::vector<std::string> t = Tokens(text, lineNumber);
    if (t.empty())
      continue;
    Rule rule;
    rule.line = lineNumber;
    size_t i = 0;
    // "write" or "match" without an argument, and "signal" in any form but "signal every MS", fall
    // through to the error.
    if (t[0] == "write" && t.size() > 1) {
      rule.kind = Rule::WRITE;
      rule.writeNumber = Number(t[1], lineNumber);
      i = 2;
    } else if (t[0] == "match" && t.size() > 1) {
      rule.kind = Rule::MATCH;
      rule.prefix = HexBytes(t[1], true, lineNumber);
      i = 2;
    } else if (t[0] == "load") {
      rule.kind = Rule::LOAD;
      i = 1;
    } else if (t[0] == "signal" && t.size() == 3 && t[1] == "every") {
      rule.kind = Rule::SIGNAL;
      rule.signalMs = Number(t[2], lineNumber);
      i = 3;
    } else {
      ScriptError(lineNumber, "expected 'write N', 'match HEX' or 'load'");
    }
    // Actions may come in any order and repeat; a later status or delay replaces an earlier one,
    // and "status" or "delay" with no number after it fails as an unknown action.
    while (i < t.size()) {
      const std::string &action = t[i++];
      if (action == "status" && i < t.size()) {
        rule.hasStatus = true;
        rule.status = Number(t[i++], lineNumber);
      } else if (action == "none") {
        rule.replacesAnswer = true;
      } else if (action == "nosignal") {
        rule.noSignal = true;
      } else if (action == "delay" && i < t.size()) {
        rule.delayMs = Number(t[i++], lineNumber);
      } else if (action == "answer") {
        rule.replacesAnswer = true;
        // Items run until the next action word, so "answer" with no items still replaces the
        // default answer and queues nothing, as "none" does.
        while (i < t.size() && !IsAction(t[i])) {
          std::vector<Item> items = ParseItem(t[i++], lineNumber);
          rule.items.insert(rule.items.end(), items.begin(), items.end());
        }
      } else {
        ScriptError(lineNumber, "unknown action '" + action + "'");
      }
    }
    rules.push_back(rule);
  }
  return rules;
}

}  // namespace scripted
