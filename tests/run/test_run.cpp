// The run loop as a user meets it: banner, load failure, end prompt, retry
// and exit status, on a pipe and on a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tests/support/program_text.h"

using namespace zoruda2_test;

namespace {

// The registry named here is a file no test in this file creates, so no registry entry can pick a
// library path and the program uses the name from its command line ("nolib" becomes "nolib.so").
const std::string NO_REGISTRY = "ZORUDA2_REGISTRY=" TEST_WORK_DIR "/none.reg";

// Puts the program under test in front, so each test lists only the program's own arguments; the
// first two are the library name and the board/port, as MissingLibraryRun shows.
std::vector<std::string> Args(std::vector<std::string> rest) {
  rest.insert(rest.begin(), ZORUDA2_BINARY);
  return rest;
}

// A file that cannot be opened is passed over and its path still returned, so the failure shows
// later, when the scripted driver stops on a script it cannot read.
std::string WriteWorkFile(const std::string &name, const std::string &text) {
  std::filesystem::create_directories(TEST_WORK_DIR);
  const std::string path = TEST_WORK_DIR "/" + name;
  FILE *f = fopen(path.c_str(), "w");
  if (f != nullptr) {
    fputs(text.c_str(), f);
    fclose(f);
  }
  return path;
}

// The search resumes one character after each hit, so overlapping occurrences count: "aa" occurs 3
// times in "aaaa".
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The transcript of one attempt with a library that cannot be loaded: the banner with DATE in
// place of the build date, ".so" appended to the name, the failing load with code 126, then the
// end prompt; ("nolib", 3) gives "- DLL: nolib.so - Board/Port: 3".
std::string MissingLibraryRun(const std::string &name, int board) {
  return "\n+++++ ZoRuda2 +++++ DATE\n- DLL: " + name + ".so - Board/Port: " +
         std::to_string(board) + "\nLoadLibrary\nERROR: LoadLibrary 126\nFreeLibrary\n" +
         END_PROMPT;
}

// Lower-case "r" retries, so the whole attempt appears twice; upper-case "R" does not retry and
// ends the run with its own value as the exit code.
TEST(RunLoop, MissingLibraryThenRetryThenUpperCaseR) {
  Process p(Args({"nolib", "3", "1", "255", "c3", "49", "fa", "1001"}), Input::Pipe, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  p.Send("rR");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'R') << Describe(s);
  EXPECT_EQ(WithoutBuildDate(p.Output()), MissingLibraryRun("nolib", 3) + MissingLibraryRun("nolib", 3));
  EXPECT_NE(p.Errors().find("nolib.so"), std::string::npos) << "the loader's words go to stderr";
}

// The exit code is the value of the last key read at the end prompt, whatever that key is.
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
  // A pipe gets all its keys at once and is then closed, so the end of input follows them; a
  // terminal gets its keys only once the end prompt shows; Null input gets nothing.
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

// Two channels with the parameters of only one are refused; the program prints its usage and still
// waits for a key, and that key becomes the exit code.
TEST(RunLoop, RefusedCommandLineEndsWithTheKeyAfterTheUsage) {
  Process p(Args({"qzsim", "0", "2", "255", "c3", "49", "fa", "1001"}), Input::TerminalSplit,
            {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  p.SendWhen("zarivo1 qzt5rw8c", "k");
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'k') << Describe(s);
  // rfind with position 0 can only match at the start, so this checks that the output begins with
  // the usage.
  EXPECT_EQ(p.Output().rfind("\nZaRivo too few parameter for 2 channels\n usage: ZARIVOx", 0), 0u)
      << Printable(p.Output());
  EXPECT_EQ(p.TerminalOutput(), "") << "no echo";
}

// The entry under Board9 gives the library path for board 9; the program prints that path instead
// of "board9.so", so the path need not exist.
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

// Compares only the mode flags and the VMIN/VTIME read settings, the fields a raw mode changes;
// speeds and other control characters are ignored.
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
    // Without the last argument the command line is refused, so the program waits at its usage
    // (which contains "zarivo1") instead of the end prompt.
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
    // The settings must match those from before the start whether the program ended on a key or
    // was stopped by a signal.
    EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow())) << c.name;
  }
}

// --- short answers from the driver ------------------------------------------

// The open, interface-information and device-information answers are only
// their three header bytes: every field after them reads as zero, in the
// start-up (main thread) and in the command loop (reader thread).
const char SHORT_ANSWERS[] = "match 1b0002 answer 030003\n"
                             "match 030006 answer 030007\n"
                             "match 030202 answer 030203\n";
// How the interface information prints when every field after the header is zero: numbers 0 and
// empty texts between the > and < marks.
const char ZERO_INTERFACE_INFO[] = "InterfaceInfo\n  InterfaceType: 0\n  Address: 0x00000000\n"
                                   "  PortNumber: 0\n  BoardCode: ><\n  ShortBoardName: ><\n"
                                   "  LongBoardName: ><\n";
const char ZERO_DEVICE_INFO[] = "DeviceInfo\n  FirmwareCode: \n  ShortFirmwareName: \n"
                                "  VersionCode: \n  LongFirmwareName: \n";

// Start-up, a device-information request from the keyboard, end, exit.
void RunShortAnswerSession(Process &p) {
  ASSERT_TRUE(p.Start());
  // "i" asks for device information once PRESS_4 shows, "x" follows that information, and "q" at
  // the end prompt becomes the exit code.
  p.SendWhen(PRESS_4, "i", Milliseconds(30000));
  p.SendWhen("DeviceInfo\n", "x", Milliseconds(30000));
  p.SendWhen(END_PROMPT, "q", Milliseconds(30000));
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s) << "\n" << p.Errors();
  const std::string &out = p.Output();
  // The first "DriverOpen" in the output must be the successful one, so an open answer of only its
  // header counts as success.
  EXPECT_EQ(out.find("DriverOpen (..Firmware download..) ok\n"), out.find("DriverOpen")) << out;
  EXPECT_EQ(Count(out, ZERO_INTERFACE_INFO), 1u) << out;
  // Device information prints twice, once at start-up and once for the "i" request; interface
  // information only at start-up.
  EXPECT_EQ(Count(out, ZERO_DEVICE_INFO), 2u) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

TEST(ShortAnswers, FieldsBeyondAShortObjectReadAsZeros) {
  const std::string script = WriteWorkFile("short_answers.txt", SHORT_ANSWERS);
  Process p(Args({"scripted", "0", "1", "255", "c3", "49", "fa", "1001"}), Input::Pipe,
            {NO_REGISTRY, "SCRIPTED_DRIVER_SCRIPT=" + script});
  RunShortAnswerSession(p);
}

TEST(ShortAnswers, MemcheckFindsNoUninitialisedBytes) {
  if (std::string(VALGRIND).empty())
    GTEST_SKIP() << "memcheck run skipped: " VALGRIND_MISSING;
  const std::string script = WriteWorkFile("short_answers.txt", SHORT_ANSWERS);
  // Under memcheck, "-q" keeps its output to reports only, and any error turns the exit code into
  // 99.
  Process p({VALGRIND, "-q", "--error-exitcode=99", ZORUDA2_BINARY, "scripted", "0", "1", "255",
             "c3", "49", "fa", "1001"},
            Input::Pipe, {NO_REGISTRY, "SCRIPTED_DRIVER_SCRIPT=" + script}, Milliseconds(120000));
  RunShortAnswerSession(p);
  // Memcheck reports begin with "==" on standard error, so none may appear.
  EXPECT_EQ(p.Errors().find("=="), std::string::npos) << p.Errors();
}

} // namespace
