// The command line's options: an argument that begins with "--" followed by
// the name of an option of the table. Options may stand before, between or
// after the positional arguments, which keep their order and their own
// checks (command_line.h). Any other argument that begins with "--" is
// refused (a mistyped option must not pass for a positional argument);
// every other argument is positional: a command line without options
// reaches ParseCommandLine exactly as it was given, with its usage-and-key
// answer when it is wrong.
//
//   --name          a flag, or an option whose value is optional
//   --name=VALUE    the value given with the option
//   --name VALUE    the value as the next argument: always for an option
//                   that needs one; for one whose value is optional only
//                   when the next argument does not begin with "-" and the
//                   positional arguments left over are then the 8 or 13 of
//                   a valid command line, or with --bitrate the interface
//                   name alone (so "--log qzsim 0 1 ..." logs to the default
//                   file, "--log out.log qzsim 0 1 ..." to out.log)
//
// A bad option (an unknown one, with the option it most likely meant; a
// value missing or refused; a second use of one that is not repeatable) is
// told in one line on standard error, and the program ends with status 2
// before it does anything else.
#pragma once
#include <cstddef>

// A reason for refusing an option's value, terminator included.
constexpr size_t OPTION_REASON_SIZE = 1200; // room for a path as given

enum OptionValueKind { OPTION_FLAG, OPTION_VALUE_REQUIRED, OPTION_VALUE_OPTIONAL };

// One row of the option table. take checks the value (null when none was
// given) and stores the setting; on refusal it writes the reason into reason
// (OPTION_REASON_SIZE bytes) and returns false.
struct OptionSpec {
  const char *name; // without the leading "--"
  OptionValueKind kind;
  bool repeatable;
  bool (*take)(const char *value, char *reason);
};

// The positional arguments left after the options, the program name first,
// in the shape ParseCommandLine takes. Only the first POSITIONAL_KEPT are
// kept; count still says how many there were.
constexpr int POSITIONAL_KEPT = 16;
struct PositionalArgs {
  int count;
  const char *args[POSITIONAL_KEPT];
};

// Splits argv into options, handled through table (count rows) in the order
// given, and positional arguments. False when an option was refused; its
// line has been printed.
bool ParseOptionsWith(const OptionSpec *table, size_t count, int argc, const char *const *argv,
                      PositionalArgs *positional);

// The same with the options of every row of the feature table (feature.h),
// in its order, then each row's check of what its options say together (a
// file an option names is read then), a refusal told as the row's option's.
bool ParseOptions(int argc, const char *const *argv, PositionalArgs *positional);
