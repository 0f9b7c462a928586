// Console keys and interrupts on a POSIX terminal.
//
// On a terminal, standard input is switched to non-canonical mode without
// echo by KeysInit and restored on every way out: normal exit, SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, and around SIGTSTP/SIGCONT. ISIG is off
// only during a blocking KeyRead, so Ctrl+C read there is code 3; at any other
// time it raises SIGINT. The interrupts are SIGINT, SIGTERM and SIGHUP.
// Unknown escape sequences are consumed whole and deliver nothing.
#include "platform/keys.h"

#include "platform/interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "platform/output.h"

namespace {

// How long the byte after an Esc may take to arrive for the two to be one
// key; a longer pause makes the Esc a key of its own.
constexpr int ESCAPE_WAIT_MS = 30;
// Once ESC [ or ESC O has arrived, how long the rest of the sequence may take
// (a terminal over a slow link splits sequences). A sequence not ended by
// then is dropped, never taken as keys.
constexpr int SEQUENCE_LIMIT_MS = 1000;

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

constexpr int SIGNALS_TO_RESTORE[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// --- terminal modes (async-signal-safe) -----------------------------------

void Apply(const termios &settings) {
  while (tcsetattr(STDIN_FILENO, TCSANOW, &settings) == -1 && errno == EINTR) {
  }
}

// Sets the program's current mode again after a stop, unless the program now
// runs in the background (setting the terminal from there would stop it).
void ApplyModeIfForeground() {
  if (tcgetpgrp(STDIN_FILENO) != getpgrp())
    return;
  if (g_mode == MODE_KEYS)
    Apply(g_keys);
  else if (g_mode == MODE_KEYS_NO_ISIG)
    Apply(g_keysNoIsig);
}

void SetMode(int mode) {
  if (g_mode == MODE_SAVED || g_mode == mode)
    return;
  g_mode = mode;
  Apply(mode == MODE_KEYS ? g_keys : g_keysNoIsig);
}

void RaiseWithDefaultAction(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// Interrupts: armed, the first SIGINT, SIGTERM or SIGHUP is only noted.
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_interruptSignal = 0;

bool Interruptible(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

// Written by the handler when an interrupt is noted, so that a KeyWait in
// progress on any thread's behalf wakes up (the signal itself may be taken by
// another thread, whose poll it interrupts instead).
int g_interruptWake = -1;

void OnTerminatingSignal(int sig) {
  if (g_armed && g_interruptSignal == 0 && Interruptible(sig)) {
    g_interruptSignal = sig;
    if (g_interruptWake >= 0) {
      int savedErrno = errno;
      eventfd_write(g_interruptWake, 1);
      errno = savedErrno;
    }
    return;
  }
  if (g_mode != MODE_SAVED)
    Apply(g_saved);
  RaiseWithDefaultAction(sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Ctrl+Z: the user's shell gets the terminal back as it was; when the process
// goes on, the handler for SIGCONT sets the key mode again.
void OnStop(int sig) {
  int savedErrno = errno;
  if (g_mode != MODE_SAVED)
    Apply(g_saved);
  RaiseWithDefaultAction(sig);  // stops here until continued
  Install(sig, OnStop);
  ApplyModeIfForeground();      // also when the stop was refused (orphaned process group)
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  ApplyModeIfForeground();
  errno = savedErrno;
}

// A signal ignored when the program started stays ignored.
void InstallUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
    return;
  Install(sig, handler);
}

// --- reading --------------------------------------------------------------

// Waits up to timeoutMs (-1: for ever) for standard input to be readable.
bool WaitReadable(int timeoutMs) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    int ready = poll(&fd, 1, timeoutMs);
    if (ready > 0)
      return true;  // POLLHUP and POLLERR too: the read then reports the end
    if (ready == 0)
      return false;
    if (errno != EINTR)
      return true;  // let the read report the trouble
  }
}

// The next input byte, waiting up to timeoutMs for it; -1 when none came in
// time, also at the end of input.
int NextByte(int timeoutMs) {
  if (g_byteHead < g_byteTail)
    return g_bytes[g_byteHead++];
  if (g_endOfInput)
    return -1;
  for (;;) {
    if (!WaitReadable(timeoutMs))
      return -1;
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
        return -1;
      continue;
    }
    g_endOfInput = true;  // end of file, hang-up or read error
    return -1;
  }
}

// Gives back the byte NextByte has just returned.
void UngetByte() { --g_byteHead; }

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// NextByte, waiting no later than the deadline (NowMs time).
int NextByteBy(int64_t deadline) {
  int64_t left = deadline - NowMs();
  return NextByte(left > 0 ? static_cast<int>(left) : 0);
}

void PushCode(int code) {
  g_codes[(g_codeHead + g_codeCount) % 4] = code;
  ++g_codeCount;
}

int PopCode() {
  int code = g_codes[g_codeHead];
  g_codeHead = (g_codeHead + 1) % 4;
  --g_codeCount;
  return code;
}

void PushExtended(int prefix, int code) {
  PushCode(prefix);
  PushCode(code);
}

// Keys ending in a letter: CSI (with an optional "1;modifier" parameter) and SS3.
bool PushLetterKey(int final) {
  switch (final) {
  case 'A': PushExtended(KEY_EXTENDED, 72); return true;
  case 'B': PushExtended(KEY_EXTENDED, 80); return true;
  case 'C': PushExtended(KEY_EXTENDED, 77); return true;
  case 'D': PushExtended(KEY_EXTENDED, 75); return true;
  case 'H': PushExtended(KEY_EXTENDED, 71); return true;
  case 'F': PushExtended(KEY_EXTENDED, 79); return true;
  case 'P': PushExtended(KEY_FUNCTION, 59); return true;
  case 'Q': PushExtended(KEY_FUNCTION, 60); return true;
  case 'R': PushExtended(KEY_FUNCTION, 61); return true;
  case 'S': PushExtended(KEY_FUNCTION, 62); return true;
  default: return false;
  }
}

// Keys of the form CSI n ~.
void PushTildeKey(int number) {
  if (number >= 11 && number <= 15)
    PushExtended(KEY_FUNCTION, 59 + number - 11);
  else if (number >= 17 && number <= 21)
    PushExtended(KEY_FUNCTION, 64 + number - 17);
  switch (number) {
  case 1: case 7: PushExtended(KEY_EXTENDED, 71); break;
  case 4: case 8: PushExtended(KEY_EXTENDED, 79); break;
  case 2: PushExtended(KEY_EXTENDED, 82); break;
  case 3: PushExtended(KEY_EXTENDED, 83); break;
  case 5: PushExtended(KEY_EXTENDED, 73); break;
  case 6: PushExtended(KEY_EXTENDED, 81); break;
  case 23: PushExtended(KEY_EXTENDED, 133); break;
  case 24: PushExtended(KEY_EXTENDED, 134); break;
  default: break;
  }
}

// The rest of a control sequence after ESC [ or ESC O: parameter bytes,
// intermediate bytes and a final byte. The whole sequence is consumed, and a
// known key delivered. A byte that cannot belong to the sequence ends it and
// is left for the next key; a sequence not ended by the deadline is dropped.
void DecodeSequence(bool ss3, int64_t deadline) {
  int number = -1;        // the first parameter, -1 when absent
  bool plain = true;      // digits and ';' only, no intermediates
  bool firstDone = false;
  for (;;) {
    int byte = NextByteBy(deadline);
    if (byte < 0)
      return;  // cut short: nothing
    if (byte >= 0x30 && byte <= 0x3F) {
      if (byte >= '0' && byte <= '9' && !firstDone) {
        if (number < 0)
          number = 0;
        if (number < 1000)
          number = number * 10 + (byte - '0');
      } else if (byte == ';') {
        firstDone = true;
      } else if (byte > '9' && byte != ';') {
        plain = false;  // private parameters ("?", "<", ...)
      }
    } else if (byte >= 0x20 && byte <= 0x2F) {
      plain = false;
    } else if (byte >= 0x40 && byte <= 0x7E) {
      if (!plain)
        return;
      if (byte == '~') {
        if (!ss3)
          PushTildeKey(number);
      } else if (ss3 || number <= 1) {  // CSI: no parameter, or 1 with a modifier
        PushLetterKey(byte);
      }
      return;
    } else {
      UngetByte();
      return;
    }
  }
}

// Reads one key and queues its codes (none for an unknown sequence, and none
// when no byte came within firstWaitMs). At the end of input the key is Esc.
void DecodeKey(int firstWaitMs) {
  int byte = NextByte(firstWaitMs);
  if (byte < 0) {
    if (g_endOfInput)
      PushCode(KEY_ESC);
    return;
  }
  if (!g_terminal || byte != KEY_ESC) {
    PushCode(byte);
    return;
  }
  int next = NextByte(ESCAPE_WAIT_MS);
  if (next < 0) {
    PushCode(KEY_ESC);  // a lone Esc
    return;
  }
  if (next == '[' || next == 'O') {
    // A sequence has begun: its rest may come late, but never as keys.
    int64_t deadline = NowMs() + SEQUENCE_LIMIT_MS;
    int third = NextByteBy(deadline);
    if (third < 0)
      return;  // cut short: dropped
    if (next == '[' && third == '[') {  // Linux console F1..F5: ESC [ [ A..E
      int final = NextByteBy(deadline);
      if (final >= 'A' && final <= 'E')
        PushExtended(KEY_FUNCTION, 59 + final - 'A');
      else if (final >= 0 && !(final >= 0x40 && final <= 0x7E))
        UngetByte();
      return;
    }
    UngetByte();
    DecodeSequence(next == 'O', deadline);
    return;
  }
  // Esc with another key (Alt+key, or Esc pressed twice): Esc, then that key.
  UngetByte();
  PushCode(KEY_ESC);
}

} // namespace

void KeysInit() {
  if (g_initialized)
    return;
  g_initialized = true;
  // Interrupts are handled whether or not standard input is a terminal.
  for (int sig : SIGNALS_TO_RESTORE)
    InstallUnlessIgnored(sig, OnTerminatingSignal);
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
  InstallUnlessIgnored(SIGTSTP, OnStop);
  Install(SIGCONT, OnContinue);

  g_mode = MODE_KEYS;
  Apply(g_keys);
}

bool KeyHit() {
  OutFlush();
  KeysInit();
  while (g_codeCount == 0) {
    if (g_byteHead == g_byteTail && !g_endOfInput && !WaitReadable(0))
      return false;
    DecodeKey(0);  // may queue nothing (an unknown sequence): then look again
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
    DecodeKey(-1);
  SetMode(MODE_KEYS);
  return PopCode();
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
  if (InterruptRequested())
    return false;
  // The interrupt's descriptor is never read: once noted, an interrupt makes
  // every later wait return at once.
  pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                   {g_interruptWake, POLLIN, 0},
                   {static_cast<int>(event), POLLIN, 0}};
  nfds_t count = event == NO_EVENT ? 2 : 3;
  int ready;
  do {
    ready = poll(fds, count, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR && !InterruptRequested());
  if (count == 3 && (fds[2].revents & POLLIN)) {
    eventfd_t value;
    eventfd_read(fds[2].fd, &value); // non-semaphore: takes every signal
  }
  return (fds[0].revents != 0) && KeyHit();
}

void InterruptArm() {
  KeysInit();
  if (g_interruptWake < 0)
    g_interruptWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  g_armed = 1;
}

void InterruptDisarm() { g_armed = 0; }

bool InterruptRequested() { return g_interruptSignal != 0; }

void InterruptEnd() {
  OutFlush();
  KeysRestore();
  int sig = g_interruptSignal != 0 ? g_interruptSignal : SIGINT;
  g_armed = 0;
  RaiseWithDefaultAction(sig);
  _exit(128 + sig);
}
