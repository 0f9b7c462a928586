// Drives the console key service from its command line and prints what it
// sees, one line each, for the key tests to compare. After KeysInit it prints
// "ready", then runs its arguments in order and exits normally:
//   read=N   N times KeyRead, printing each code
//   poll=N   N times: wait until KeyHit is true, check that it stays true
//            ("lost" if not), then KeyRead, printing the code
//   hit      one KeyHit: "key" or "none"
//   idle     KeyHit every 10 ms for ever, never reading
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/keys.h"
#include "platform/output.h"
#include "platform/sleep.h"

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

} // namespace

int main(int argc, char **argv) {
  OutInit();
  KeysInit();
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
    } else {
      fprintf(stderr, "key_probe: unknown command %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
