// The run loop as a user meets it: banner, load failure, end prompt, retry
// and exit status, on a pipe and on a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tests/support/program_text.h"

using namespace zoruda2_test;

namespace {

const std::string NO_REGISTRY = "ZORUDA2_REGISTRY=" TEST_WORK_DIR "/none.reg";

std::vector<std::string> Args(std::vector<std::string> rest) {
  rest.insert(rest.begin(), ZORUDA2_BINARY);
  return rest;
}

std::string MissingLibraryRun(const std::string &name, int board) {
  return "\n+++++ ZoRuda2 +++++ DATE\n- DLL: " + name + ".so - Board/Port: " +
         std::to_string(board) + "\nLoadLibrary\nERROR: LoadLibrary 126\nFreeLibrary\n" +
         END_PROMPT;
}

TEST(RunLoop, MissingLibraryThenRetryThenUpperCaseR) {
  Process p(Args({"nolib", "3", "1", "255", "c3", "49", "fa", "1001"}), Input::Pipe, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  p.Send("rR");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'R') << Describe(s);
  EXPECT_EQ(WithoutBuildDate(p.Output()), MissingLibraryRun("nolib", 3) + MissingLibraryRun("nolib", 3));
  EXPECT_NE(p.Errors().find("nolib.so"), std::string::npos) << "the loader's words go to stderr";
}

TEST(RunLoop, ExitStatusIsTheLastKeyRead) {
  struct Case {
    Input input;
    std::string keys;
    int status;
  };
  const Case cases[] = {
      {Input::Pipe, "q", 'q'},
      {Input::Pipe, "rrx", 'x'},
      {Input::Pipe, "", 27},   // the end of the input reads as Esc
      {Input::Null, "", 27},
      {Input::TerminalSplit, "\x03", 3}, // Ctrl+C at the prompt is a key
      {Input::TerminalSplit, "\x1b[A", 0xE0}, // an extended key ends with its prefix
  };
  for (const Case &c : cases) {
    Process p(Args({"nolib", "0", "1", "1", "0", "0", "0", "0000"}), c.input, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    if (c.input == Input::Pipe) {
      p.Send(c.keys);
      p.CloseInput();
    } else if (c.input != Input::Null) {
      p.SendWhen(END_PROMPT, c.keys);
    }
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, c.status) << Printable(c.keys) << ": " << Describe(s);
  }
}

TEST(RunLoop, RefusedCommandLineEndsWithTheKeyAfterTheUsage) {
  Process p(Args({"qzsim", "0", "2", "255", "c3", "49", "fa", "1001"}), Input::TerminalSplit,
            {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  p.SendWhen("zarivo1 qzt5rw8c", "k");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'k') << Describe(s);
  EXPECT_EQ(p.Output().rfind("\nZaRivo too few parameter for 2 channels\n usage: ZARIVOx", 0), 0u)
      << Printable(p.Output());
  EXPECT_EQ(p.TerminalOutput(), "") << "no echo";
}

TEST(RunLoop, RegistryChoosesTheLibraryPath) {
  std::filesystem::create_directories(TEST_WORK_DIR);
  const std::string reg = TEST_WORK_DIR "/run.reg";
  FILE *f = fopen(reg.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\Board9]\n"
        "\"Dll\"=\"/nonexistent/dir/board9.so\"\n",
        f);
  fclose(f);
  Process p(Args({"board9", "9", "1", "1", "0", "0", "0", "0000"}), Input::Null,
            {"ZORUDA2_REGISTRY=" + reg});
  ASSERT_TRUE(p.Start());
  p.Wait();
  EXPECT_NE(p.Output().find("- DLL: /nonexistent/dir/board9.so - Board/Port: 9\n"), std::string::npos)
      << p.Output();
}

bool SameTerminal(const termios &a, const termios &b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(RunLoop, TerminalIsRestoredOnEveryWayOut) {
  enum Way { NormalEnd, RefusedCommandLine, CtrlCWhileRunning, Term, Hangup };
  struct Case {
    Way way;
    const char *name;
  };
  const Case cases[] = {{NormalEnd, "normal end"},
                        {RefusedCommandLine, "refused command line"},
                        {CtrlCWhileRunning, "Ctrl+C"},
                        {Term, "SIGTERM"},
                        {Hangup, "SIGHUP"}};
  for (const Case &c : cases) {
    std::vector<std::string> args = Args({"nolib", "0", "1", "1", "0", "0", "0", "0000"});
    if (c.way == RefusedCommandLine)
      args.pop_back();
    Process p(args, Input::TerminalSplit, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    p.WaitFor(c.way == RefusedCommandLine ? "zarivo1" : "ZoRuda2-End");
    p.Pause(Milliseconds(50));
    // While the program runs, the terminal is raw and silent.
    termios during = p.TerminalNow();
    EXPECT_FALSE(during.c_lflag & ICANON) << c.name;
    EXPECT_FALSE(during.c_lflag & ECHO) << c.name;
    switch (c.way) {
    case NormalEnd:
    case RefusedCommandLine:
      p.Send("q");
      break;
    case CtrlCWhileRunning:
      // The interrupt that Ctrl+C raises outside a key read.
      p.Signal(SIGINT);
      break;
    case Term:
      p.Signal(SIGTERM);
      break;
    case Hangup:
      p.Signal(SIGHUP);
      break;
    }
    Status s = p.Wait();
    EXPECT_TRUE(s.ended) << c.name;
    EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow())) << c.name;
  }
}

} // namespace
