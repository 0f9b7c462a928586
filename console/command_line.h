// The command line: interface name, board/port number, channel count and one
// or two channel parameter sets.
#pragma once
#include <cstddef>
#include <cstdint>

struct ChannelParams {
  uint8_t speedCode;
  uint8_t btr0;
  uint8_t btr1;
  uint8_t confReg;
  uint8_t specialModes; // bit 0 ErrorIndication .. bit 3 TimeStamps
};

// Longest interface name the program takes, the registry's longest key
// name. A longer one is kept to one character more, so that the lookup
// knows it too long (driver/binding.h) and the run says so.
constexpr unsigned INTERFACE_NAME_CHARS = 255;

struct RunConfig {
  char interfaceName[INTERFACE_NAME_CHARS + 2];
  uint8_t boardNumber;  // 0..9
  uint8_t channelCount; // 1 or 2
  ChannelParams channel[2];
  bool secondSetGiven;
};

// Checks and converts the arguments (argv[0] is the program name). On failure
// the message and the usage have been printed and false is returned.
bool ParseCommandLine(int argc, const char *const *argv, RunConfig *config);

void PrintUsage();

// With "--help" or "-h" (or the system's own spelling, "/?" on Windows) as
// the only argument prints the help text in the system's words, with
// "--version" the version and the program's build date (the lines
// "zoruda2 " and PROGRAM_VERSION, then "build of May 16 2003"), and returns
// true: the program then ends with status 0. Returns false, printing nothing, for every other
// command line.
bool PrintHelpOrVersion(int argc, const char *const *argv, const char *buildDate);

// Where --help lists the option (its name without "--"): a smaller number
// for one listed earlier, SIZE_MAX for one it does not list.
size_t HelpListsOptionAt(const char *name);
