#include "console/run.h"

#include <cstdio>

#include "console/activity.h"
#include "console/command_line.h"
#include "console/command_loop.h"
#include "console/drain.h"
#include "console/options.h"
#include "console/print.h"
#include "console/short_form.h"
#include "console/startup.h"
#include "driver/binding.h"
#include "driver/error_text.h"
#include "driver/exchanges.h"
#include "platform/diagnostic.h"
#include "platform/interrupt.h"
#include "platform/keys.h"
#include "platform/output.h"
#include "receive/reader.h"

namespace {

// The build date in the form "May 16 2003".
constexpr const char *BUILD_DATE = __DATE__;
// The exit status of a command line with a refused option, and of a wrong
// command line in a run that never prompts.
constexpr int EXIT_BAD_COMMAND_LINE = 2;

// One run: load, start up, command loop, close, release. Returns the key read
// at the end prompt, or -1 - key when the command line was refused.
// A batch run's end gives the exit status without the end prompt: it is
// returned as END_WITHOUT_PROMPT - status.
constexpr int END_WITHOUT_PROMPT = -1000;

int Run(const PositionalArgs *positional) {
  ErrorText errorText;
  ClearErrorText(errorText);

  RunConfig config;
  bool shortForm = ShortFormGiven();
  if (shortForm) {
    ShortFormConfig(positional->args[1], &config);
  } else if (!ParseCommandLine(positional->count, positional->args, &config)) {
    // A run for scripts never waits for a key: the usage, then the status.
    if (ActivitiesNeverPrompt())
      return END_WITHOUT_PROMPT - EXIT_BAD_COMMAND_LINE;
    return -1 - KeyRead();
  }

  InterfaceLookup lookup;
  ResolveInterface(config.interfaceName, &lookup);

  PrintText("\n");
  PrintFormat("+++++ ZoRuda2 +++++ %s\n", BUILD_DATE);
  PrintFormat("- DLL: %s ", lookup.libraryPath);
  PrintFormat("- Board/Port: %u\n", config.boardNumber);

  // While a library is held, Ctrl+C (and the system's requests to end) wind
  // the run down in order, as x does, before the process ends.
  InterruptArm();
  // A short-form run begins the features in the start-up, once the device
  // has told its channels.
  bool begun = !shortForm;
  if (begun)
    ActivitiesRunBegin(&config, errorText);
  if (ErrorTextEmpty(errorText)) {
    PrintText("LoadLibrary\n");
    LoadDriver(lookup.libraryPath, errorText);
  }
  bool loaded = DriverLoaded() && ErrorTextEmpty(errorText);
  if (loaded)
    RunStartUp(&config, lookup.firmwareCode, &begun, errorText);
  if (!begun) {
    // The start-up ended before the channels were known: the features begin
    // for their ends' sake, with a text that keeps them from opening anything.
    ErrorText notStarted;
    SetErrorText(notStarted, ErrorTextEmpty(errorText) ? "not started" : errorText);
    ActivitiesRunBegin(&config, notStarted);
  }
  if (loaded) {
    if (ErrorTextEmpty(errorText) && !InterruptRequested()) {
      RunCommandLoop(&config, errorText);
    } else {
      StopReader(); // a failed start-up may leave the reader running
      DrainQueue();
    }
    ActivitiesLoopEnd();
    PrintText("DriverClose\n");
    ErrorText closeText;
    CloseDriver(closeText);
    ShowError(closeText);
  }
  // A failed start-up or a refused last command is reported (again) here.
  ShowError(errorText);
  PrintText("FreeLibrary\n");
  ReleaseDriver();
  // The driver may signal the event until it has handled the close request.
  CloseReceiveEvent();
  ActivitiesRunEnd();
  InterruptDisarm(); // from here a request ends the process at once
  int status;
  if (ActivitiesEndWithoutPrompt(errorText, &status))
    return END_WITHOUT_PROMPT - status;
  if (InterruptRequested())
    InterruptEnd();
  KeyPromptBegins();
  PrintText("ZoRuda2-End, to try again press <r>, other key to exit.\n");
  return KeyRead();
}

// The lower layers' notes (a library the loader refused, a registry value
// passed over) go to standard error through the output service, which gives
// a console its text as characters.
void NoteToStandardError(const char *text) {
  char line[8192 + 16];
  snprintf(line, sizeof line, "zoruda2: %s\n", text);
  OutError(line);
}

} // namespace

int ZoRuda2Main(int argc, const char *const *argv) {
  OutInit();
  DiagnosticTo(NoteToStandardError);
  // A request for help or the version is answered at once, without a key.
  if (PrintHelpOrVersion(argc, argv, BUILD_DATE)) {
    OutFlush();
    return 0;
  }
  PositionalArgs positional;
  if (!ParseOptions(argc, argv, &positional) || !CheckShortForm(&positional)) {
    OutFlush();
    return EXIT_BAD_COMMAND_LINE;
  }
  KeysInit();
  for (;;) {
    int key = Run(&positional);
    if (key <= END_WITHOUT_PROMPT) {
      OutFlush();
      return END_WITHOUT_PROMPT - key;
    }
    if (key < 0)
      return -1 - key;
    if (key != 'r')
      return key;
  }
}
