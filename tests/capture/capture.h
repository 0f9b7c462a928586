// Captures what the code under test writes to standard output.
#pragma once
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/output.h"

class StdoutCapture {
public:
  StdoutCapture() {
    OutFlush();
    file_ = tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    if (saved_ >= 0)
      Finish();
    fclose(file_);
  }
  // Stops capturing and returns everything written.
  std::string Finish() {
    OutFlush();
    dup2(saved_, STDOUT_FILENO);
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
  FILE *file_;
  int saved_;
};
