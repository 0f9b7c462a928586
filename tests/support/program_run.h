// Running the program under test: its path, its environment, and the files
// of a run on the scripted test driver. ZORUDA2_BINARY, ZORUDA2_TEST_DIR and
// ZORUDA2_TEST_DRIVER_DIR are set by tests/support/CMakeLists.txt for every
// test that links zoruda2_test_support.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace zoruda2_test {

// The program's path followed by the arguments.
std::vector<std::string> Args(std::vector<std::string> rest);

// The program's path, then the options, then the positional arguments.
std::vector<std::string> Command(std::vector<std::string> options,
                                 const std::vector<std::string> &positional);

// A channel's bit timing on the command line: BTR0 and BTR1 in hex (16 MHz).
struct Btr {
  const char *btr0, *btr1;
};
constexpr Btr BTR_1M = {"00", "14"};
constexpr Btr BTR_125K = {"c3", "49"};
constexpr Btr BTR_10K = {"31", "1c"};

// The positional arguments of a run on qzsim: board 0 and the channel count,
// then per channel speed code 255, btr, configuration fa and the special
// modes (modes1 for the second channel when given, else modes).
std::vector<std::string> QzsimArgs(unsigned channels, const std::string &modes, Btr btr = BTR_1M,
                                   const std::string &modes1 = "");

// A run without input that ends by itself: how it ended and what it wrote.
struct Ran {
  Status status;
  std::string out, err;
};
Ran RunToEnd(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             Milliseconds limit = Milliseconds(60000));

// Points the registry at a file that does not exist, so that the machine's
// registry cannot change a test.
inline const std::string NO_REGISTRY = "ZORUDA2_REGISTRY=" ZORUDA2_TEST_DIR "/no-registry.reg";

// The tests' driver libraries (scripted, deep_stack) are built apart from the
// program, in ZORUDA2_TEST_DRIVER_DIR: with this the loader finds them by
// their bare names, as "zoruda2 scripted ..." asks for scripted.so.
inline const std::string TEST_DRIVERS = "LD_LIBRARY_PATH=" ZORUDA2_TEST_DRIVER_DIR;

// Writes text to the file name in dir (made if missing); returns its path.
std::string WriteWorkFile(const std::string &dir, const std::string &name, const std::string &text);

// A run on the scripted test driver: the script it follows and the record of
// the objects written to it, files in dir named after the running test.
struct ScriptedRun {
  std::string script, record;
};

// Writes the script and removes the record of an earlier run.
ScriptedRun PrepareScriptedRun(const std::string &dir, const std::string &script);

// The run's environment: no registry, the test drivers, its script and record.
std::vector<std::string> ScriptedEnv(const ScriptedRun &run);

} // namespace zoruda2_test
