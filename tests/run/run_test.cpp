// The run loop as a user meets it: banner, load failure, end prompt, retry
// and exit status, on a pipe and on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"
#include "zoruda2_version.h"

using namespace zoruda2_test;

namespace {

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
  const std::string reg = WriteWorkFile(
      TEST_WORK_DIR, "run.reg",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\Board9]\n"
      "\"Dll\"=\"/nonexistent/dir/board9.so\"\n");
  Process p(Args({"board9", "9", "1", "1", "0", "0", "0", "0000"}), Input::Null,
            {"ZORUDA2_REGISTRY=" + reg});
  ASSERT_TRUE(p.Start());
  p.Wait();
  EXPECT_NE(p.Output().find("- DLL: /nonexistent/dir/board9.so - Board/Port: 9\n"), std::string::npos)
      << p.Output();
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

// --- short answers from the driver ------------------------------------------

// The open, interface-information and device-information answers are only
// their three header bytes: every field after them reads as zero, in the
// start-up (main thread) and in the command loop (reader thread).
const char SHORT_ANSWERS[] = "match 1b0002 answer 030003\n"
                             "match 030006 answer 030007\n"
                             "match 030202 answer 030203\n";
const char ZERO_INTERFACE_INFO[] = "InterfaceInfo\n  InterfaceType: 0\n  Address: 0x00000000\n"
                                   "  PortNumber: 0\n  BoardCode: ><\n  ShortBoardName: ><\n"
                                   "  LongBoardName: ><\n";
const char ZERO_DEVICE_INFO[] = "DeviceInfo\n  FirmwareCode: \n  ShortFirmwareName: \n"
                                "  VersionCode: \n  LongFirmwareName: \n";

// Start-up, a device-information request from the keyboard, end, exit.
void RunShortAnswerSession(Process &p) {
  ASSERT_TRUE(p.Start());
  p.SendWhen(PRESS_4, "i", Milliseconds(30000));
  p.SendWhen("DeviceInfo\n", "x", Milliseconds(30000));
  p.SendWhen(END_PROMPT, "q", Milliseconds(30000));
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 'q') << Describe(s) << "\n" << p.Errors();
  const std::string &out = p.Output();
  EXPECT_EQ(out.find("DriverOpen (..Firmware download..) ok\n"), out.find("DriverOpen")) << out;
  EXPECT_EQ(Count(out, ZERO_INTERFACE_INFO), 1u) << out;
  EXPECT_EQ(Count(out, ZERO_DEVICE_INFO), 2u) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

TEST(ShortAnswers, FieldsBeyondAShortObjectReadAsZeros) {
  const std::string script = WriteWorkFile(TEST_WORK_DIR, "short_answers.txt", SHORT_ANSWERS);
  Process p(Args({"scripted", "0", "1", "255", "c3", "49", "fa", "1001"}), Input::Pipe,
            {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + script});
  RunShortAnswerSession(p);
}

TEST(ShortAnswers, MemcheckFindsNoUninitialisedBytes) {
  if (std::string(VALGRIND).empty())
    GTEST_SKIP() << "memcheck run skipped: " VALGRIND_MISSING;
  const std::string script = WriteWorkFile(TEST_WORK_DIR, "short_answers.txt", SHORT_ANSWERS);
  Process p({VALGRIND, "-q", "--error-exitcode=99", ZORUDA2_BINARY, "scripted", "0", "1", "255",
             "c3", "49", "fa", "1001"},
            Input::Pipe, {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + script},
            Milliseconds(120000));
  RunShortAnswerSession(p);
  EXPECT_EQ(p.Errors().find("=="), std::string::npos) << p.Errors();
}

// --- help and version ---------------------------------------------------------

// --help, -h and --version alone answer at once with status 0, on a terminal
// they leave as it was; every other wrong command line waits for a key.
TEST(HelpAndVersion, AnsweredAtOnceWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string start; // the output begins with this
  };
  const Case cases[] = {
      {{"--help"}, "ZoRuda2 tests and demonstrates"},
      {{"-h"}, "ZoRuda2 tests and demonstrates"},
      {{"--version"}, std::string("zoruda2 ") + PROGRAM_VERSION + "\nbuild of "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Process p(Args(c.args), Input::TerminalSplit, {NO_REGISTRY}, Milliseconds(5000));
    ASSERT_TRUE(p.Start());
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 0) << Describe(s);
    EXPECT_EQ(p.Output().rfind(c.start, 0), 0u) << Printable(p.Output());
    EXPECT_EQ(p.Output().find(END_PROMPT), std::string::npos);
    EXPECT_EQ(p.Errors(), "");
    termios before = p.TerminalBefore(), after = p.TerminalNow();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
  }
}

TEST(HelpAndVersion, OtherWrongCommandLinesKeepTheUsageAndTheKey) {
  const std::vector<std::string> cases[] = {{"-help"}, {"-v"}, {"help"}, {"-h", "x"}, {"qzsim"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0] + " (" + std::to_string(args.size()) + " arguments)");
    Process p(Args(args), Input::TerminalSplit, {NO_REGISTRY});
    ASSERT_TRUE(p.Start());
    p.SendWhen("zarivo1 qzt5rw8c", "k");
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 'k') << Describe(s);
    EXPECT_EQ(p.Output().rfind("\nZaRivo wrong number of parameter\n usage: ZARIVOx", 0), 0u)
        << Printable(p.Output());
  }
}

// A command line refused at once, without waiting for a key (the terminal
// never gives one): a mistyped option is named in one line on standard error
// whatever else the command line holds, and a run for scripts (--batch,
// --selftest) with a wrong command line prints the usage; status 2.
TEST(HelpAndVersion, RefusedAtOnceWithoutAKey) {
  const std::string USAGE = " usage: ZARIVOx DLL-name board/portnumber number_of_channels\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err; // out: what standard output begins with
  };
  const std::vector<std::string> ONE = {"qzsim", "0", "1", "255", "00", "14", "fa", "1111"};
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), ONE.begin(), ONE.end());
    return options;
  };
  const Case cases[] = {
      {with({"--stat=1"}), "", "zoruda2: unknown option --stat=1 (did you mean --stats?)\n"},
      {with({"--batch", "--logg=x"}), "", "zoruda2: unknown option --logg=x (did you mean --log?)\n"},
      {{"--play-notime"}, "", "zoruda2: unknown option --play-notime (did you mean --play-no-time?)\n"},
      // As close to --send as to --stats: the one --help lists first.
      {with({"--sets"}), "", "zoruda2: unknown option --sets (did you mean --send?)\n"},
      {{"--HELP"}, "", "zoruda2: unknown option --HELP (did you mean --help?)\n"},
      {{"--help", "x"}, "", "zoruda2: option --help stands alone on the command line\n"},
      {with({"--frobnicate"}), "", "zoruda2: unknown option --frobnicate\n"},
      {with({"--\nx"}), "", "zoruda2: unknown option --\\nx\n"},
      {{"--batch", "qzsim", "0", "3", "255", "00", "14", "fa", "1111"},
       "\nZaRivo too few parameter for 2 channels\n" + USAGE, ""},
      {{"--batch=5", "qzsim", "0", "1", "255", "00", "14", "fa", "111"},
       "\nZaRivo Channel0-SpeedCode must have 4 chars\n" + USAGE, ""},
      {{"--selftest", "qzsim", "0"}, "\nZaRivo wrong number of parameter\n" + USAGE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Printable(c.args[0]));
    Process p(Args(c.args), Input::TerminalSplit, {NO_REGISTRY}, Milliseconds(10000));
    ASSERT_TRUE(p.Start());
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 2) << Describe(s);
    EXPECT_EQ(p.Output().rfind(c.out, 0), 0u) << Printable(p.Output());
    EXPECT_EQ(c.out.empty(), p.Output().empty()) << Printable(p.Output());
    EXPECT_EQ(p.Output().find(END_PROMPT), std::string::npos);
    EXPECT_EQ(p.Errors(), c.err);
  }
}

// --- the standard streams -----------------------------------------------------

// Runs zoruda2 through the shell with a redirection applied first.
std::vector<std::string> Redirected(const std::string &redirection,
                                    std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection,
                             ZORUDA2_BINARY});
  return args;
}

const std::vector<std::string> QZSIM_ONE_CHANNEL = {"qzsim", "0", "1", "255", "c3",
                                                    "49",    "fa", "1001"};

// A closed standard descriptor is opened on the null device before anything
// else can take its number (the reader's event would): a closed input is an
// empty one, whose end reads as Esc, and texts go nowhere instead of astray.
TEST(StandardStreams, ClosedDescriptorsActAsTheNullDevice) {
  struct Case {
    const char *redirection;
    bool outputSeen;
  };
  const Case cases[] = {
      {"<&-", true},
      {">&-", false},
      {"2>&-", true},
      {"<&- >&- 2>&-", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.redirection);
    Process p(Redirected(c.redirection, QZSIM_ONE_CHANNEL), Input::Null, {NO_REGISTRY},
              Milliseconds(15000));
    ASSERT_TRUE(p.Start());
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 27) << Describe(s);
    EXPECT_EQ(p.Errors(), "");
    if (c.outputSeen) {
      const std::string &out = p.Output();
      EXPECT_NE(out.find(PRESS_4 + "QzRdEndThread\nDriverClose\nFreeLibrary\n" + END_PROMPT),
                std::string::npos)
          << Printable(out);
      EXPECT_EQ(out.find("Keys:"), std::string::npos) << "no key but the end of input";
    } else {
      EXPECT_EQ(p.Output(), "");
    }
  }
}

// Output that cannot be written is told once on standard error, and the
// program goes on as the keys ask: two runs, then the end of input.
TEST(StandardStreams, FailedWriteIsToldOnceAndTheProgramGoesOn) {
  Process p(Redirected(">/dev/full", {"nolib", "0", "1", "1", "0", "0", "0", "0000"}),
            Input::Pipe, {NO_REGISTRY});
  ASSERT_TRUE(p.Start());
  p.Send("r");
  p.CloseInput();
  Status s = p.Wait();
  EXPECT_EQ(s.exitCode, 27) << Describe(s);
  const std::string told =
      "zoruda2: writing to standard output failed: No space left on device; output is lost, "
      "the program goes on\n";
  EXPECT_EQ(Count(p.Errors(), told), 1u) << p.Errors();
  EXPECT_EQ(Count(p.Errors(), "writing to standard output"), 1u) << p.Errors();
}

} // namespace
