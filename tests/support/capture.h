// Captures what the code under test writes to a file descriptor: standard
// output (through the program's output service) or standard error.
#pragma once
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/output.h"

class FdCapture {
public:
  explicit FdCapture(int fd) : fd_(fd) {
    Flush();
    file_ = tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~FdCapture() {
    if (saved_ >= 0)
      Finish();
    fclose(file_);
  }
  FdCapture(const FdCapture &) = delete;
  FdCapture &operator=(const FdCapture &) = delete;

  // Stops capturing and returns everything written.
  std::string Finish() {
    Flush();
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text;
    rewind(file_);
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file_)) > 0;)
      text.append(chunk, n);
    return text;
  }

private:
  static void Flush() {
    OutFlush();
    fflush(nullptr);
  }

  int fd_;
  FILE *file_;
  int saved_;
};

class StdoutCapture : public FdCapture {
public:
  StdoutCapture() : FdCapture(STDOUT_FILENO) {}
};
