#include "platform/arguments.h"

#include <windows.h>

#include "platform/win32/text.h"

// The C runtime's own splitting, in UTF-16 (msvcrt.dll), and whether it
// expands wildcards as it did for argv.
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int wildcards,
                              int *startupInfo);
extern "C" int _dowildcard;

namespace {
// A command line has at most 32767 UTF-16 units: three UTF-8 bytes each at
// the most, and an argument per two units.
constexpr size_t COMMAND_LINE_UNITS = 32768;
char g_text[COMMAND_LINE_UNITS * 3 + COMMAND_LINE_UNITS];
char *g_argv[COMMAND_LINE_UNITS / 2 + 2];
} // namespace

void ArgumentsInit(int *argc, char ***argv) {
  int count = 0;
  wchar_t **wide = nullptr;
  wchar_t **env = nullptr;
  int newMode = 0;
  if (__wgetmainargs(&count, &wide, &env, _dowildcard, &newMode) < 0 || wide == nullptr ||
      count < 0 || static_cast<size_t>(count) >= sizeof g_argv / sizeof g_argv[0])
    return;
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    size_t units = 0;
    while (wide[i][units] != L'\0')
      ++units;
    g_argv[i] = g_text + used;
    used += Utf8FromWide(wide[i], units, g_text + used, sizeof g_text - used) + 1;
  }
  g_argv[count] = nullptr;
  *argc = count;
  *argv = g_argv;
}
