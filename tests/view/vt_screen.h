// A tiny terminal for the tests: applies the bytes a drawing sends (cursor
// moves, clears, SGR 0/1/7, printable characters) to a grid of cells, and
// notes everything else it is sent as an error, so that a test sees both what
// a person would see and any byte the drawing should not have sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace view_test {

constexpr unsigned char BOLD = 1;
constexpr unsigned char REVERSE = 2;

struct VtScreen {
  unsigned columns, lines;
  std::vector<std::string> text;               // lines x columns characters
  std::vector<std::vector<unsigned char>> attr; // BOLD | REVERSE per cell
  unsigned x = 0, y = 0;
  unsigned char pen = 0;
  bool lastColumnWritten = false;
  std::string errors;

  VtScreen(unsigned c, unsigned l)
      : columns(c), lines(l), text(l, std::string(c, ' ')),
        attr(l, std::vector<unsigned char>(c, 0)) {}

  void Clear() {
    for (unsigned i = 0; i < lines; ++i) {
      text[i].assign(columns, ' ');
      attr[i].assign(columns, 0);
    }
  }

  void Error(const std::string &what) { errors += what + "; "; }

  // The numbers of a CSI sequence, its final byte at `end`.
  std::vector<int> Params(std::string_view body) {
    std::vector<int> numbers;
    int value = -1;
    for (char c : body) {
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else if (c == ';') {
        numbers.push_back(value);
        value = -1;
      } else {
        Error(std::string("parameter byte ") + c);
      }
    }
    numbers.push_back(value);
    return numbers;
  }

  void Csi(std::string_view body, char final) {
    if (!body.empty() && body[0] == '?')
      return; // private modes: not the grid's business
    std::vector<int> p = Params(body);
    switch (final) {
    case 'H': {
      int line = p[0] < 1 ? 1 : p[0];
      int column = p.size() > 1 && p[1] >= 1 ? p[1] : 1;
      if (line > int(lines) || column > int(columns))
        Error("move off the screen to " + std::to_string(line) + ";" + std::to_string(column));
      y = unsigned(line - 1);
      x = unsigned(column - 1);
      break;
    }
    case 'J':
      if (p[0] != 2)
        Error("J other than 2J");
      Clear();
      break;
    case 'm':
      for (int v : p) {
        if (v <= 0)
          pen = 0;
        else if (v == 1)
          pen |= BOLD;
        else if (v == 7)
          pen |= REVERSE;
        else
          Error("SGR " + std::to_string(v));
      }
      break;
    default:
      Error(std::string("CSI final ") + final);
    }
  }

  void Apply(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\x1b') {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
          Error("ESC without [");
          continue;
        }
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E))
          ++end;
        if (end >= bytes.size()) {
          Error("unfinished CSI");
          return;
        }
        Csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end;
      } else if (c >= 0x20 && c < 0x7F) {
        if (x >= columns || y >= lines) {
          Error("write off the screen");
          continue;
        }
        if (x == columns - 1)
          lastColumnWritten = true;
        text[y][x] = c;
        attr[y][x] = pen;
        ++x;
      } else {
        Error("control byte " + std::to_string(static_cast<unsigned char>(c)));
      }
    }
  }

  // The lines as a person reads them: trailing blanks dropped.
  std::vector<std::string> Visible() const {
    std::vector<std::string> shown;
    for (const std::string &line : text)
      shown.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return shown;
  }

  // The attributes of line y as a string: '.' plain, 'b' bold, 'r' reverse.
  std::string Marks(unsigned line) const {
    std::string marks;
    for (unsigned char a : attr[line])
      marks += a == 0 ? '.' : a == BOLD ? 'b' : a == REVERSE ? 'r' : '*';
    return marks;
  }

  bool SameAs(const VtScreen &other) const { return text == other.text && attr == other.attr; }
};

} // namespace view_test
