/*
 * Builds command lines for the program under test, runs it without input through Process, and
 * prepares the files and environment of a run on the scripted driver. Args and Command put the
 * binary's path in front of the arguments. RunToEnd starts the child, waits for its end and copies
 * its output. PrepareScriptedRun writes the script and clears the old record, and ScriptedEnv then
 * passes both paths to the child.
 */
#include "tests/support/program_run.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zoruda2_test {

std::vector<std::string> Args(std::vector<std::string> rest) {
  rest.insert(rest.begin(), ZORUDA2_BINARY);
  return rest;
}

std::vector<std::string> Command(std::vector<std::string> options,
                                 const std::vector<std::string> &positional) {
  options.insert(options.end(), positional.begin(), positional.end());
  return Args(std::move(options));
}

std::vector<std::string> QzsimArgs(unsigned channels, const std::string &modes, Btr btr,
                                   const std::string &modes1) {
  std::vector<std::string> args = {"qzsim", "0", std::to_string(channels)};
  for (unsigned c = 0; c < channels; ++c) {
    // modes1 applies from the second channel on, and only when it is not empty. For example, 2
    // channels, modes a and modes1 b give qzsim 0 2, then 255 btr0 btr1 fa a, then 255 btr0 btr1
    // fa b.
    const std::string &m = c > 0 && !modes1.empty() ? modes1 : modes;
    args.insert(args.end(), {"255", btr.btr0, btr.btr1, "fa", m});
  }
  return args;
}

Ran RunToEnd(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             Milliseconds limit) {
  Process p(argv, Input::Null, env, limit);
  Ran r;
  // When Start fails, Ran keeps its default Status (ended false, exit code -1) and empty output.
  if (!p.Start())
    return r;
  r.status = p.Wait();
  r.out = p.Output();
  r.err = p.Errors();
  return r;
}

std::string WriteWorkFile(const std::string &dir, const std::string &name, const std::string &text) {
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

ScriptedRun PrepareScriptedRun(const std::string &dir, const std::string &script) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  ScriptedRun run{WriteWorkFile(dir, name + ".script", script), dir + "/" + name + ".record"};
  // Removing the record first means any record found after the run was written by this run.
  std::filesystem::remove(run.record);
  return run;
}

std::vector<std::string> ScriptedEnv(const ScriptedRun &run) {
  return {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + run.script,
          "SCRIPTED_DRIVER_RECORD=" + run.record};
}

} // namespace zoruda2_test
