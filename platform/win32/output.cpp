// Standard output through the C runtime's stdout, in text mode (line ends
// become CR LF, as Windows programs write them). A console gets each text at
// once, as characters (console_output.cpp); on a file or pipe stdout is
// fully buffered and written as output.h says.
#include "platform/output.h"

#include "platform/common/stdout_check.h"
#include "platform/win32/console_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <windows.h>

namespace {
char g_outBuffer[1 << 16];
bool g_console = false;


// A standard stream the caller left closed is opened on the null device, so
// that texts and keys do not go astray: the runtime's stream and the
// process's standard handle both.
void OpenStandardStreams() {
  struct Stream {
    FILE *file;
    DWORD handle;
    const char *mode;
  };
  const Stream streams[] = {{stdin, STD_INPUT_HANDLE, "r"},
                            {stdout, STD_OUTPUT_HANDLE, "w"},
                            {stderr, STD_ERROR_HANDLE, "w"}};
  for (const Stream &s : streams) {
    int fd = _fileno(s.file);
    if (fd >= 0 && _get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2)
      continue;
    if (freopen("NUL", s.mode, s.file) == nullptr)
      continue;
    SetStdHandle(s.handle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s.file))));
  }
}
} // namespace

void OutInit() {
  OpenStandardStreams();
  g_console = _isatty(_fileno(stdout)) != 0;
  StdoutToTerminal(g_console);
  setvbuf(stdout, g_outBuffer, _IOFBF, sizeof g_outBuffer);
}

// The runtime locks the stream for one fwrite, so a text is never split by
// another thread's text. A console takes the text at once, as characters.
void StdoutPut(const char *text, size_t length) {
  if (g_console && ConsoleWrite(STD_OUTPUT_HANDLE, text, length))
    return;
  if (fwrite(text, 1, length, stdout) != length)
    CheckStdoutWrite();
  else if (g_console && length > 0 && memchr(text, '\n', length) != nullptr)
    OutFlush();
}

// The runtime turns a write to a pipe whose reader has gone into EINVAL or
// EPIPE; the system's code, which it keeps in _doserrno, tells: Windows says
// ERROR_NO_DATA, Wine ERROR_PIPE_NOT_CONNECTED.
const char *StdoutFailureReason(int error) {
  unsigned long code = _doserrno;
  if (code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_BROKEN_PIPE ||
      error == EPIPE)
    return "the output pipe was closed";
  return strerror(error);
}

// The log gets a handle of its own on what standard output was; the
// runtime's stdout and the process's standard output handle then both lead
// to standard error.
FileHandle OutHandOverStandardOutput(char *reason) {
  OutFlush();
  HANDLE self = GetCurrentProcess();
  HANDLE log = nullptr;
  if (!DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &log, 0, FALSE,
                       DUPLICATE_SAME_ACCESS) ||
      _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    snprintf(reason, FILE_REASON_SIZE, "error %lu", static_cast<unsigned long>(GetLastError()));
    if (log != nullptr)
      CloseHandle(log);
    return NO_FILE;
  }
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  g_console = _isatty(_fileno(stdout)) != 0;
  StdoutToTerminal(g_console);
  return reinterpret_cast<FileHandle>(log);
}
