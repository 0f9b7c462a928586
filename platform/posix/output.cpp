#include "platform/output.h"

#include "platform/common/stdout_check.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Full buffering for files and pipes; output.h says when the buffer is written.
char g_outBuffer[1 << 16];

// Standard input, output and error closed by the caller would be taken by the
// next descriptor the program opens (the reader's event, a registry file),
// and keys or texts would go astray. Each closed one is opened on /dev/null.
void OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lower ones are open, so /dev/null lands on fd itself.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}
} // namespace

void OutInit() {
  OpenStandardDescriptors();
  // A reader that goes away (`| head -1`) makes a write fail, as a full disk
  // does, instead of ending the process before it has closed the interface.
  signal(SIGPIPE, SIG_IGN);
  // A file size limit likewise: the write fails with EFBIG and is told.
  signal(SIGXFSZ, SIG_IGN);
  bool terminal = isatty(STDOUT_FILENO);
  StdoutToTerminal(terminal);
  if (terminal)
    setvbuf(stdout, nullptr, _IOLBF, 0);
  else
    setvbuf(stdout, g_outBuffer, _IOFBF, sizeof g_outBuffer);
}

// stdio locks the stream for one fwrite, so a text is never split by
// another thread's text.
void StdoutPut(const char *text, size_t length) {
  if (fwrite(text, 1, length, stdout) != length)
    CheckStdoutWrite();
}

const char *StdoutFailureReason(int error) {
  return error == EPIPE ? "the output pipe was closed" : strerror(error);
}

FileHandle OutHandOverStandardOutput(char *reason) {
  OutFlush();
  int log = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (log < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    snprintf(reason, FILE_REASON_SIZE, "%s", strerror(errno));
    if (log >= 0)
      close(log);
    return NO_FILE;
  }
  // Nothing has been written yet: the buffering suits the new target.
  bool terminal = isatty(STDOUT_FILENO);
  StdoutToTerminal(terminal);
  if (terminal)
    setvbuf(stdout, nullptr, _IOLBF, 0);
  return log;
}
