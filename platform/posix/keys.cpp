// Console keys on a POSIX terminal.
//
// On a terminal, standard input is switched to non-canonical mode without
// echo by KeysInit and restored on every way out: normal exit, the
// terminating signals (interrupt.cpp), and around SIGTSTP/SIGCONT, whose
// handlers put the full screen (terminal.cpp) aside and back too. ISIG is
// off only during a blocking KeyRead, so Ctrl+C read there is code 3; at any
// other time it raises SIGINT. The bytes become keys in key_decoder.cpp.
//
// The terminal is the program's only while its process group is the
// terminal's foreground: from the background the program neither reads nor
// sets it (either would stop the process). Back in the foreground it sets
// its mode again before it reads: a shell that had the terminal meanwhile
// left it in line mode, and `fg` of a job that runs in the background gives
// it the terminal without a SIGCONT.
#include "platform/keys.h"

#include "platform/output.h"
#include "platform/posix/interrupt_internal.h"
#include "platform/posix/key_decoder.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Terminal modes, as the signal handlers see them.
enum : int { MODE_SAVED = 0, MODE_KEYS = 1, MODE_KEYS_NO_ISIG = 2 };

bool g_initialized = false;
bool g_terminal = false;      // standard input is a terminal
termios g_saved;              // as KeysInit found it
termios g_keys;               // non-canonical, no echo, Ctrl+C raises SIGINT
termios g_keysNoIsig;         // the same with Ctrl+C read as code 3
volatile sig_atomic_t g_mode = MODE_SAVED;

// Bytes read ahead of decoding, and codes decoded ahead of KeyRead.
unsigned char g_bytes[64];
int g_byteHead = 0;
int g_byteTail = 0;
int g_codes[4];
int g_codeHead = 0;
int g_codeCount = 0;
bool g_endOfInput = false;    // end of input or read error: every key is Esc from now on
pid_t g_ownGroup = 0;         // this process's group

// While in the background, how often the program looks whether it is back
// in the foreground.
constexpr int FOREGROUND_CHECK_MS = 100;

// --- terminal modes (async-signal-safe) -----------------------------------

// Whether the terminal is the program's to read and set now: its foreground
// process group is the program's, or it is no controlling terminal (then
// nobody hands it on).
bool InForeground() {
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground == g_ownGroup || (foreground == -1 && errno == ENOTTY);
}

// Sets the terminal, unless the program runs in the background.
void Apply(const termios &settings) {
  if (!InForeground())
    return;
  while (tcsetattr(STDIN_FILENO, TCSANOW, &settings) == -1 && errno == EINTR) {
  }
}

const termios &Wanted() { return g_mode == MODE_KEYS ? g_keys : g_keysNoIsig; }

// Sets the program's current mode again after a stop.
void ApplyMode() {
  if (g_mode != MODE_SAVED)
    Apply(Wanted());
}

void SetMode(int mode) {
  if (g_mode == MODE_SAVED || g_mode == mode)
    return;
  g_mode = mode;
  Apply(Wanted());
}

bool SameMode(const termios &a, const termios &b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Whether standard input may be read now; a terminal is then in the mode
// the program wants, set again if someone changed it.
bool InputUsable() {
  if (!g_terminal)
    return true;
  if (!InForeground())
    return false;
  termios now;
  if (g_mode != MODE_SAVED && tcgetattr(STDIN_FILENO, &now) == 0 && !SameMode(now, Wanted()))
    Apply(Wanted());
  return true;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Ctrl+Z: the user's shell gets the terminal back as it was; when the process
// goes on, the handler for SIGCONT sets the key mode and the full screen
// again.
void OnStop(int sig) {
  int savedErrno = errno;
  if (g_mode != MODE_SAVED)
    Apply(g_saved);
  TerminalRestoreFromSignal();
  RaiseWithDefaultAction(sig);  // stops here until continued
  Install(sig, OnStop);
  ApplyMode();                  // also when the stop was refused (orphaned process group)
  TerminalResumeFromSignal();
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  ApplyMode();
  TerminalResumeFromSignal();
  errno = savedErrno;
}

// --- reading --------------------------------------------------------------

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The time left until a deadline (-1: none), for poll; while the program is
// in the background, at most FOREGROUND_CHECK_MS.
int PollWait(int64_t deadline, bool usable) {
  int64_t left = deadline < 0 ? -1 : deadline > NowMs() ? deadline - NowMs() : 0;
  if (!usable && (left < 0 || left > FOREGROUND_CHECK_MS))
    left = FOREGROUND_CHECK_MS;
  return static_cast<int>(left);
}

// Waits up to timeoutMs (-1: for ever) for standard input to be readable,
// and usable.
bool WaitReadable(int timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    bool usable = InputUsable();
    pollfd fd{usable ? STDIN_FILENO : -1, POLLIN, 0};
    int ready = poll(&fd, 1, PollWait(deadline, usable));
    if (ready > 0)
      return true;  // POLLHUP and POLLERR too: the read then reports the end
    if (ready < 0 && errno != EINTR)
      return true;  // let the read report the trouble
    if (deadline >= 0 && NowMs() >= deadline)
      return false;
  }
}

// The key decoder's byte source: standard input through g_bytes.
int NextByte(void *, int timeoutMs) {
  if (g_byteHead < g_byteTail)
    return g_bytes[g_byteHead++];
  if (g_endOfInput)
    return KEY_SOURCE_END;
  for (;;) {
    if (!WaitReadable(timeoutMs))
      return KEY_SOURCE_NONE;
    ssize_t got = read(STDIN_FILENO, g_bytes, sizeof g_bytes);
    if (got > 0) {
      g_byteHead = 1;
      g_byteTail = static_cast<int>(got);
      return g_bytes[0];
    }
    if (got == -1 && errno == EINTR)
      continue;
    if (got == -1 && errno == EAGAIN) {  // standard input left non-blocking by someone
      if (timeoutMs == 0)
        return KEY_SOURCE_NONE;
      continue;
    }
    g_endOfInput = true;  // end of file, hang-up or read error
    return KEY_SOURCE_END;
  }
}

void UngetByte(void *) { --g_byteHead; }

int64_t SourceNowMs(void *) { return NowMs(); }

const KeyByteSource STANDARD_INPUT{NextByte, UngetByte, SourceNowMs, nullptr};

int PopCode() {
  int code = g_codes[g_codeHead];
  g_codeHead = (g_codeHead + 1) % 4;
  --g_codeCount;
  return code;
}

// Reads one key and queues its codes (none for an unknown sequence, and none
// when no byte came within firstWaitMs).
void DecodeNext(int firstWaitMs) {
  int codes[2];
  int count = DecodeKey(STANDARD_INPUT, g_terminal, firstWaitMs, codes);
  for (int i = 0; i < count; ++i) {
    g_codes[(g_codeHead + g_codeCount) % 4] = codes[i];
    ++g_codeCount;
  }
}

} // namespace

void StopHandlersInstall() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  struct sigaction current {};
  if (sigaction(SIGTSTP, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
    Install(SIGTSTP, OnStop);
  Install(SIGCONT, OnContinue);
}

void KeysRestoreFromSignal() {
  if (g_mode != MODE_SAVED)
    Apply(g_saved);
}

void KeysInit() {
  if (g_initialized)
    return;
  g_initialized = true;
  // Interrupts are handled whether or not standard input is a terminal.
  InterruptInstall();
  g_ownGroup = getpgrp();
  g_terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0;
  if (!g_terminal)
    return;

  g_keys = g_saved;
  g_keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  g_keys.c_lflag |= ISIG;
  // Enter arrives as 13, and Ctrl+S / Ctrl+Q are keys rather than flow control.
  g_keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  g_keys.c_cc[VMIN] = 1;
  g_keys.c_cc[VTIME] = 0;
  g_keysNoIsig = g_keys;
  g_keysNoIsig.c_lflag &= ~static_cast<tcflag_t>(ISIG);

  atexit(KeysRestore);
  StopHandlersInstall();

  g_mode = MODE_KEYS;
  Apply(g_keys);
}

bool KeyHit() {
  OutFlush();
  KeysInit();
  while (g_codeCount == 0) {
    if (g_byteHead == g_byteTail && !g_endOfInput && !WaitReadable(0))
      return false;
    DecodeNext(0);  // may queue nothing (an unknown sequence): then look again
  }
  return true;
}

int KeyRead() {
  KeysInit();
  if (g_codeCount != 0) {
    OutFlush();
    return PopCode();
  }
  // Ctrl+C is a key from before the prompt shows until the key is read.
  SetMode(MODE_KEYS_NO_ISIG);
  OutFlush();
  while (g_codeCount == 0)
    DecodeNext(-1);
  SetMode(MODE_KEYS);
  return PopCode();
}

void KeyPromptBegins() {
  KeysInit();
  SetMode(MODE_KEYS_NO_ISIG);
}

bool KeysEnded() { return g_endOfInput && g_byteHead == g_byteTail; }

void KeysRestore() {
  if (g_mode == MODE_SAVED)
    return;
  g_mode = MODE_SAVED;
  Apply(g_saved);
}

bool KeyWait(EventHandle event, uint32_t timeoutMs) {
  if (KeyHit())
    return true;
  if (InterruptNoted())
    return false;
  // The interrupt's descriptor is never read: once noted, an interrupt makes
  // every later wait return at once.
  int64_t deadline = NowMs() + timeoutMs;
  pollfd fds[3] = {{-1, POLLIN, 0},
                   {InterruptWakeDescriptor(), POLLIN, 0},
                   {static_cast<int>(event), POLLIN, 0}};
  nfds_t count = event == NO_EVENT ? 2 : 3;
  for (;;) {
    bool usable = InputUsable();
    fds[0].fd = usable ? STDIN_FILENO : -1;
    int ready = poll(fds, count, PollWait(deadline, usable));
    if (ready < 0 && errno == EINTR && !InterruptNoted())
      continue;
    if (ready == 0 && !usable && NowMs() < deadline)
      continue; // in the background: look again
    break;
  }
  if (count == 3 && (fds[2].revents & POLLIN)) {
    eventfd_t value;
    eventfd_read(fds[2].fd, &value); // non-semaphore: takes every signal
  }
  return (fds[0].revents != 0) && KeyHit();
}
