// Drives the console key service and the terminal service from its command
// line and prints what it sees, one line each, for the key and terminal
// tests to compare. After KeysInit it prints "ready", then runs its
// arguments in order and exits normally:
//   read=N   N times KeyRead, printing each code
//   poll=N   N times: wait until KeyHit is true, check that it stays true
//            ("lost" if not), then KeyRead, printing the code
//   hit      one KeyHit: "key" or "none"
//   idle     KeyHit every 10 ms for ever, never reading
//   screen   "screen yes" when standard output is a terminal, else "screen no"
//   size     "size COLUMNS LINES", or "size none"
//   enter    TerminalEnter: "entered" or "not entered"
//   leave    TerminalLeave: "left"
//   arm      InterruptArm
//   watch    every 10 ms for ever: KeyHit; "changed COLUMNS LINES" whenever
//            TerminalChanged says so, "requested" the first time
//            InterruptRequested does
//   abort    abort()
//   segv     a write to an unmapped address
// With "job" as its first argument it runs the rest as a job under a minimal
// job-control shell of its own, so that Ctrl+Z really stops it: the shell
// prints "stopped" when the job stops, continues it on SIGUSR1, and ends the
// way the job ended.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/keys.h"
#include "platform/output.h"
#include "platform/interrupt.h"
#include "platform/sleep.h"
#include "platform/terminal.h"

namespace {

void PrintCode(int code) {
  char line[16];
  int length = snprintf(line, sizeof line, "%d\n", code);
  OutWrite(line, static_cast<size_t>(length));
}

int Count(const char *argument, const char *command) {
  size_t length = strlen(command);
  return strncmp(argument, command, length) == 0 ? atoi(argument + length) : -1;
}

void Say(const char *text) { (void)!write(STDOUT_FILENO, text, strlen(text)); }

// The shell side of "job"; returns in the job.
void RunAsJob() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  int go[2];
  if (pipe(go) != 0)
    exit(3);
  pid_t job = fork();
  if (job < 0)
    exit(3);
  if (job == 0) {
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    setpgid(0, 0);
    char byte;
    (void)!read(go[0], &byte, 1);  // until the job owns the terminal
    close(go[0]);
    close(go[1]);
    return;
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  (void)!write(go[1], "g", 1);
  for (;;) {
    int status;
    if (waitpid(job, &status, WUNTRACED) != job)
      exit(3);
    if (WIFSTOPPED(status)) {
      Say("stopped\n");
      int sig;
      sigwait(&usr1, &sig);
      kill(-job, SIGCONT);
    } else if (WIFSIGNALED(status)) {
      signal(WTERMSIG(status), SIG_DFL);
      raise(WTERMSIG(status));
      exit(3);
    } else {
      exit(WEXITSTATUS(status));
    }
  }
}

void PrintSize(const char *what) {
  unsigned columns, lines;
  char line[48];
  int length = TerminalSize(&columns, &lines)
                   ? snprintf(line, sizeof line, "%s %u %u\n", what, columns, lines)
                   : snprintf(line, sizeof line, "%s none\n", what);
  OutWrite(line, static_cast<size_t>(length));
}

[[noreturn]] void Watch() {
  bool told = false;
  for (;;) {
    KeyHit();
    if (TerminalChanged())
      PrintSize("changed");
    if (!told && InterruptRequested()) {
      told = true;
      OutText("requested\n");
    }
    SleepMs(10);
  }
}

// The terminal service's commands; false for another one.
bool TerminalCommand(const char *command) {
  if (strcmp(command, "screen") == 0) {
    OutText(TerminalIsScreen() ? "screen yes\n" : "screen no\n");
  } else if (strcmp(command, "size") == 0) {
    PrintSize("size");
  } else if (strcmp(command, "enter") == 0) {
    OutText(TerminalEnter() ? "entered\n" : "not entered\n");
  } else if (strcmp(command, "leave") == 0) {
    TerminalLeave();
    OutText("left\n");
  } else if (strcmp(command, "arm") == 0) {
    InterruptArm();
  } else if (strcmp(command, "watch") == 0) {
    Watch();
  } else if (strcmp(command, "abort") == 0) {
    OutFlush();
    abort();
  } else if (strcmp(command, "segv") == 0) {
    OutFlush();
    // An unmapped address, not null: the undefined-behaviour sanitizer
    // would catch a null one before it faults.
    volatile int *volatile nowhere = reinterpret_cast<volatile int *>(uintptr_t{8});
    *nowhere = 1;
  } else {
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "job") == 0) {
    RunAsJob();
    --argc;
    ++argv;
  }
  OutInit();
  KeysInit();
  // A read that follows at once has its prompt in "ready": Ctrl+C is a key
  // from the moment the prompt can be seen.
  if (argc > 1 && Count(argv[1], "read=") >= 0)
    KeyPromptBegins();
  OutText("ready\n");
  for (int i = 1; i < argc; ++i) {
    int count;
    if ((count = Count(argv[i], "read=")) >= 0) {
      while (count-- > 0)
        PrintCode(KeyRead());
    } else if ((count = Count(argv[i], "poll=")) >= 0) {
      while (count-- > 0) {
        while (!KeyHit())
          SleepMs(2);
        for (int again = 0; again < 3; ++again)
          if (!KeyHit())
            OutText("lost\n");
        PrintCode(KeyRead());
      }
    } else if (strcmp(argv[i], "hit") == 0) {
      OutText(KeyHit() ? "key\n" : "none\n");
    } else if (strcmp(argv[i], "idle") == 0) {
      for (;;) {
        KeyHit();
        SleepMs(10);
      }
    } else if (!TerminalCommand(argv[i])) {
      fprintf(stderr, "key_probe: unknown command %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
