// The console key service through the key probe: key decoding on a terminal,
// Ctrl+C, the terminal's settings on every way out, and piped input.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/keys/key_cases.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using zoruda2_test::Describe;
using zoruda2_test::Input;
using zoruda2_test::Printable;
using zoruda2_test::Process;
using zoruda2_test::Status;
using namespace zoruda2_keys;

std::vector<std::string> Probe(std::vector<std::string> commands) {
  commands.insert(commands.begin(), KEY_PROBE);
  return commands;
}

// "ready\n" and one line per code.
std::string Lines(const std::vector<int> &codes) {
  std::string text = "ready\n";
  for (int code : codes)
    text += std::to_string(code) + "\n";
  return text;
}

std::vector<int> WithSentinel(std::vector<int> codes) {
  codes.push_back('z');
  return codes;
}

// One probe per case: sends the case's bytes once the probe is ready and
// reads as many keys as expected. "read" goes through KeyRead alone, "poll"
// waits with KeyHit first and checks that it does not take the key away.
void RunKeyCases(const char *mode) {
  for (const KeyCase &c : kKeyCases) {
    SCOPED_TRACE(std::string(c.name) + " \"" + Printable(c.bytes) + "\" via " + mode);
    std::vector<int> expected = WithSentinel(c.codes);
    Process p(Probe({std::string(mode) + "=" + std::to_string(expected.size())}),
              Input::TerminalSplit);
    ASSERT_TRUE(p.Start());
    p.SendWhen("ready\n", std::string(c.bytes) + "z");
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 0) << Describe(s);
    EXPECT_EQ(p.Output(), Lines(expected));
    EXPECT_EQ(p.TerminalOutput(), "") << "echo";
    EXPECT_EQ(p.Errors(), "");
  }
}

TEST(KeysOnTerminal, KeyReadDecodesKeys) { RunKeyCases("read"); }

TEST(KeysOnTerminal, KeyHitDecodesKeysWithoutTakingThem) { RunKeyCases("poll"); }

// A lone Esc is told from a sequence by the pause after it: the rest of a
// sequence that comes late is ordinary keys.
TEST(KeysOnTerminal, LoneEscIsEscAndLateBytesAreKeys) {
  for (const char *mode : {"read=3", "poll=3"}) {
    SCOPED_TRACE(mode);
    Process p(Probe({mode}), Input::TerminalSplit);
    ASSERT_TRUE(p.Start());
    p.SendWhen("ready\n", "\x1b");
    p.SendWhen("27\n", "[A");
    EXPECT_EQ(p.Wait().exitCode, 0);
    EXPECT_EQ(p.Output(), Lines({27, '[', 'A'}));
  }
}

// A sequence split by a pause (as over a slow link) is still one key once
// ESC [ or ESC O has arrived: its tail is never taken as keys.
TEST(KeysOnTerminal, SplitSequenceIsOneKey) {
  struct SplitCase {
    const char *name;
    const char *before;  // sent, then a pause longer than the lone-Esc wait
    const char *after;   // then this and 'z'
    std::vector<int> codes;
  };
  const SplitCase cases[] = {
      {"Ctrl+Up after the ';'", "\x1b[1;", "5A", {X, 72}},
      {"Up after ESC [", "\x1b[", "A", {X, 72}},
      {"SS3 F1 after ESC O", "\x1bO", "P", {F, 59}},
      {"console F1 after ESC [ [", "\x1b[[", "A", {F, 59}},
      {"F5 inside its number", "\x1b[1", "5~", {F, 63}},
      {"unknown sequence", "\x1b[?1;", "2c", {}},
  };
  for (const char *mode : {"read", "poll"}) {
    for (const SplitCase &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " via " + mode);
      std::vector<int> expected = WithSentinel(c.codes);
      Process p(Probe({std::string(mode) + "=" + std::to_string(expected.size())}),
                Input::TerminalSplit);
      ASSERT_TRUE(p.Start());
      p.SendWhen("ready\n", c.before);
      p.SendAfter(200ms, std::string(c.after) + "z");
      Status s = p.Wait();
      EXPECT_EQ(s.exitCode, 0) << Describe(s);
      EXPECT_EQ(p.Output(), Lines(expected));
    }
  }
}

// A sequence whose tail does not come within a second is dropped: what came
// of it is no key, and the next key is read as usual.
TEST(KeysOnTerminal, SequenceCutShortIsDropped) {
  for (const char *mode : {"read=1", "poll=1"}) {
    SCOPED_TRACE(mode);
    Process p(Probe({mode}), Input::TerminalSplit);
    ASSERT_TRUE(p.Start());
    p.SendWhen("ready\n", "\x1b[1;");
    p.SendAfter(1500ms, "z");
    EXPECT_EQ(p.Wait().exitCode, 0);
    EXPECT_EQ(p.Output(), Lines({'z'}));
  }
}

// Keys that signal outside a read are codes inside one.
TEST(KeysOnTerminal, SignalKeysInAReadAreCodes) {
  const KeyCase cases[] = {
      {"Ctrl+C", "\x03", {3}},
      {"Ctrl+Z", "\x1a", {26}},
      {"Ctrl+\\", "\x1c", {28}},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    Process p(Probe({"read=2"}), Input::TerminalSplit);
    ASSERT_TRUE(p.Start());
    p.SendWhen("ready\n", std::string(c.bytes) + "z");
    Status s = p.Wait();
    EXPECT_EQ(s.exitCode, 0) << Describe(s);
    EXPECT_EQ(p.Output(), Lines(WithSentinel(c.codes)));
  }
}

TEST(KeysOnTerminal, KeyHitIsFalseWithoutInput) {
  Process p(Probe({"hit"}), Input::TerminalSplit);
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(p.Output(), "ready\nnone\n");
}

// --- the terminal's settings -------------------------------------------------

bool KeyMode(const termios &t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }

void ExpectRestored(const Process &p) {
  termios before = p.TerminalBefore(), after = p.TerminalNow();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST(KeysOnTerminal, KeyModeIsNonCanonicalWithoutEchoAndCtrlCStillInterrupts) {
  Process p(Probe({"idle"}), Input::TerminalSplit);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("ready\n"));
  termios now = p.TerminalNow();
  EXPECT_TRUE(KeyMode(now));
  EXPECT_NE(now.c_lflag & ISIG, 0u);
  EXPECT_FALSE(KeyMode(p.TerminalBefore()));
  // In that mode Ctrl+C is still the terminal's interrupt, not a key.
  p.Send("\x03");
  Status s = p.Wait();
  EXPECT_EQ(s.signal, SIGINT) << Describe(s);
  EXPECT_EQ(p.Output(), "ready\n");
}

struct EndCase {
  const char *name;
  std::vector<std::string> commands;
  // What the test does once the probe is ready; may wait for output itself.
  void (*act)(Process &);
  int exitCode;  // -1 when ended by a signal
  int signal;
  const char *output;
};

const EndCase kEndCases[] = {
    {"normal exit after a key", {"read=1"}, [](Process &p) { p.Send("a"); }, 0, 0, "ready\n97\n"},
    {"normal exit after an extended key",
     {"read=2"}, [](Process &p) { p.Send("\x1b[A"); }, 0, 0, "ready\n224\n72\n"},
    {"Ctrl+C while polling", {"idle"}, [](Process &p) { p.Send("\x03"); }, -1, SIGINT, "ready\n"},
    {"Ctrl+C after a read of Ctrl+C",
     {"read=1", "idle"},
     [](Process &p) {
       p.Send("\x03");
       p.SendWhen("3\n", "\x03");
     },
     -1, SIGINT, "ready\n3\n"},
    {"SIGTERM while polling", {"idle"}, [](Process &p) { p.Signal(SIGTERM); }, -1, SIGTERM, "ready\n"},
    {"SIGTERM in a blocking read",
     {"read=1"},
     [](Process &p) {
       p.Pause(50ms);
       p.Signal(SIGTERM);
     },
     -1, SIGTERM, "ready\n"},
    {"SIGHUP while polling", {"idle"}, [](Process &p) { p.Signal(SIGHUP); }, -1, SIGHUP, "ready\n"},
    {"SIGHUP in a blocking read",
     {"read=1"},
     [](Process &p) {
       p.Pause(50ms);
       p.Signal(SIGHUP);
     },
     -1, SIGHUP, "ready\n"},
    {"Ctrl+\\ while polling", {"idle"}, [](Process &p) { p.Send("\x1c"); }, -1, SIGQUIT, "ready\n"},
};

TEST(KeysOnTerminal, EveryWayOutRestoresTheTerminal) {
  for (const EndCase &c : kEndCases) {
    SCOPED_TRACE(c.name);
    Process p(Probe(c.commands), Input::TerminalSplit);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitFor("ready\n"));
    c.act(p);
    Status s = p.Wait();
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.exitCode, c.exitCode) << Describe(s);
    EXPECT_EQ(s.signal, c.signal) << Describe(s);
    EXPECT_EQ(p.Output(), c.output);
    EXPECT_EQ(p.Errors(), "");
    ExpectRestored(p);
  }
}

// Back from a stop, the key mode is set again (a shell that got the terminal
// in between has put it back to its own settings).
TEST(KeysOnTerminal, ContinueSetsTheKeyModeAgain) {
  Process p(Probe({"idle"}), Input::TerminalSplit);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("ready\n"));
  p.Signal(SIGSTOP);
  p.SetTerminal(p.TerminalBefore());
  p.Signal(SIGCONT);
  for (int i = 0; i < 200 && !KeyMode(p.TerminalNow()); ++i)
    p.Pause(10ms);
  EXPECT_TRUE(KeyMode(p.TerminalNow()));
  p.Send("\x03");
  EXPECT_EQ(p.Wait().signal, SIGINT);
  ExpectRestored(p);
}

// Ctrl+Z stops the program with the terminal as it was; going on, the key
// mode is back.
TEST(KeysOnTerminal, CtrlZRestoresTheTerminalAndContinueSetsTheKeyMode) {
  Process p(Probe({"job", "idle"}), Input::TerminalSplit);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("ready\n"));
  ASSERT_TRUE(KeyMode(p.TerminalNow()));
  p.Send("\x1a");
  ASSERT_TRUE(p.WaitFor("stopped\n"));
  ExpectRestored(p);
  p.Signal(SIGUSR1);  // the probe's shell continues the job
  for (int i = 0; i < 200 && !KeyMode(p.TerminalNow()); ++i)
    p.Pause(10ms);
  EXPECT_TRUE(KeyMode(p.TerminalNow()));
  p.Send("\x03");
  EXPECT_EQ(p.Wait().signal, SIGINT);
  ExpectRestored(p);
}

// --- standard input not a terminal ------------------------------------------

TEST(KeysFromPipe, EveryByteIsAKeyThenEscAtTheEnd) {
  const std::string bytes("ab\x1b[A\xe0\x48", 7);
  const std::vector<int> codes = {'a', 'b', 27, '[', 'A', 0xE0, 0x48, 27, 27};
  for (const char *mode : {"read=", "poll="}) {
    SCOPED_TRACE(mode);
    Process p(Probe({mode + std::to_string(codes.size())}), Input::Pipe);
    ASSERT_TRUE(p.Start());
    p.Send(bytes);
    p.CloseInput();
    EXPECT_EQ(p.Wait().exitCode, 0);
    EXPECT_EQ(p.Output(), Lines(codes));
  }
}

TEST(KeysFromPipe, ZeroByteIsAKey) {
  Process p(Probe({"read=2"}), Input::Pipe);
  ASSERT_TRUE(p.Start());
  p.Send(std::string("\0;", 2));
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(p.Output(), Lines({0, ';'}));
}

TEST(KeysFromPipe, KeyHitWaitsForDataWhileThePipeIsOpen) {
  Process p(Probe({"hit", "poll=1", "poll=1"}), Input::Pipe);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("none\n"));
  p.Send("q");
  ASSERT_TRUE(p.WaitFor("113\n"));
  p.CloseInput();
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(p.Output(), "ready\nnone\n113\n27\n");
}

TEST(KeysFromNull, EndOfInputAtOnce) {
  Process p(Probe({"hit", "read=2", "poll=1"}), Input::Null);
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait().exitCode, 0);
  EXPECT_EQ(p.Output(), "ready\nkey\n27\n27\n27\n");
}

} // namespace
