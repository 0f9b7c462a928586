// The live table in a whole run, on a terminal emulator: tmux gives the
// program a pseudo-terminal as its controlling terminal and reads the screen
// back (capture-pane, with -e the SGR attributes). qzsim's remote node keeps
// a row changing; the prompt sends a frame that the other channel receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/program_run.h"

using namespace zoruda2_test;
using namespace std::chrono_literals;

namespace {

// A tmux server of the test's own, with one window of 100 x 30.
class Tmux {
public:
  Tmux() : name_("zoruda2-view-" + std::to_string(getpid())) {}
  ~Tmux() {
    std::string socket = Format("#{socket_path}");
    Run("kill-server");
    if (!socket.empty())
      unlink(socket.c_str());
  }

  static bool Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

  bool Start(const std::string &script, const std::vector<std::string> &env,
             const std::string &size = "-x 100 -y 30") {
    std::string command = "new-session -d -s view " + size;
    for (const std::string &e : env)
      command += " -e '" + e + "'";
    return Run(command + " 'bash " + script + "'") == 0;
  }

  int Run(const std::string &command) {
    return std::system(("tmux -f /dev/null -L " + name_ + " " + command + " >/dev/null 2>&1").c_str());
  }

  std::string Read(const std::string &command) {
    std::string text;
    FILE *pipe = popen(("tmux -f /dev/null -L " + name_ + " " + command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
      return text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, n);
    pclose(pipe);
    return text;
  }

  std::string Screen(bool attributes = false) {
    return Read(std::string("capture-pane -p -t view") + (attributes ? " -e" : ""));
  }
  std::string Format(const std::string &format) {
    std::string text = Read("display-message -p -t view '" + format + "'");
    return text.empty() ? text : text.substr(0, text.size() - 1);
  }
  void Keys(const std::string &keys) { Run("send-keys -t view " + keys); }
  void Type(const std::string &text) { Run("send-keys -t view -l '" + text + "'"); }
  // A prompt's key, a line typed at it and Enter.
  void Enter(const std::string &key, const std::string &line) {
    Keys(key);
    Type(line);
    Keys("Enter");
  }

  // Waits until the screen shows the text; false after the time-out.
  bool WaitFor(const std::string &text, std::chrono::milliseconds timeout = 10000ms) {
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
      if (Screen().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  bool WaitGone(const std::string &text, std::chrono::milliseconds timeout = 5000ms) {
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
      if (Screen().find(text) == std::string::npos)
        return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

private:
  std::string name_;
};

// The line of the screen that holds the text.
std::string LineWith(const std::string &screen, const std::string &text) {
  size_t at = screen.find(text);
  if (at == std::string::npos)
    return "";
  size_t begin = screen.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return screen.substr(begin, screen.find('\n', at) - begin);
}

std::vector<std::string> Lines(const std::string &screen) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = screen.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(screen.substr(at, end - at));
  return lines;
}

// The run, then what became of the terminal: its settings as before, the
// program's exit status. options: the program's options besides --view;
// before: commands run first, after: commands run after it.
std::string Script(const std::string &modes = "1111", const std::string &options = "",
                   const std::string &before = "", const std::string &after = "",
                   const std::string &btr = "c3 49") {
  std::string path = std::string(TEST_WORK_DIR) + "/view-" + std::to_string(getpid()) + ".sh";
  std::string channel = " 255 " + btr + " fa " + modes;
  std::string run = "'" ZORUDA2_BINARY "' --view " + options + " qzsim 0 2" + channel + channel +
                    "\n";
  std::ofstream(path) << "trap : INT\n"
                      << before << "before=$(stty -g)\n"
                      << run << "status=$?\n"
                      << "[ \"$(stty -g)\" = \"$before\" ] && echo TTY=same || echo TTY=changed\n"
                      << after << "echo EXIT=$status\nsleep 60\n";
  return path;
}

TEST(ViewSession, TablePromptLinesAndTheTerminalRestored) {
  if (!Tmux::Available())
    GTEST_SKIP() << "tmux is not installed";
  std::system(("mkdir -p '" TEST_WORK_DIR "'"));
  Tmux tmux;
  ASSERT_TRUE(tmux.Start(Script(), {NO_REGISTRY, "QZSIM_TRAFFIC=100"}));

  // Rows of the remote node's frames on both channels, its counter byte
  // highlighted as it changes.
  ASSERT_TRUE(tmux.WaitFor("RX1  100      [8]")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("ch0 on"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ch1 on"), std::string::npos) << screen;
  EXPECT_NE(LineWith(screen, "RX0  100      [8]"), "") << screen;
  std::string row = LineWith(tmux.Screen(true), "RX0  100");
  EXPECT_NE(row.find("\x1b[7m"), std::string::npos) << row;

  // A resize: the screen drawn anew within the new width, and back.
  tmux.Run("resize-window -t view -x 50 -y 12");
  EXPECT_TRUE(tmux.WaitFor("RX0  100      [8]  ")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitGone("period rate/s")) << tmux.Screen();
  for (const std::string &line : Lines(tmux.Screen()))
    EXPECT_LT(line.size(), 50u) << line;
  tmux.Run("resize-window -t view -x 100 -y 30");
  EXPECT_TRUE(tmux.WaitFor("count   period rate/s")) << tmux.Screen();

  // The prompt: a frame sent on channel 0 arrives on channel 1.
  tmux.Keys("s");
  ASSERT_TRUE(tmux.WaitFor("send>")) << tmux.Screen();
  tmux.Type("0:123#DEADBEEF");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("RX1  123      [4]  DE AD BE EF")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitGone("send>")) << tmux.Screen();

  // A bad entry: its reason under the prompt, nothing sent; Esc closes it.
  tmux.Keys("s");
  tmux.Type("2:1");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("it begins with the channel, 0 or 1")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("send> 2:1"), std::string::npos);
  tmux.Keys("Escape");
  EXPECT_TRUE(tmux.WaitGone("send>")) << tmux.Screen();

  // A periodic send in the header with its period; S stops it.
  tmux.Keys("s");
  tmux.Type("1:7FF#01@10ms");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("send 1:7FF#01@10ms: ")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor(", period 10.0")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("RX0  7FF      [1]  01"), std::string::npos) << tmux.Screen();
  tmux.Keys("S");
  ASSERT_TRUE(tmux.WaitGone("send 1:7FF#01@10ms: ")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor("Send 1:7FF#01@10ms: ")) << tmux.Screen(); // its line, in the messages

  // v: the usual lines on the terminal's own screen, and back.
  tmux.Keys("v");
  ASSERT_TRUE(tmux.WaitFor("RX1 ID:S-Id       256=0x00000100 Len:8")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
  tmux.Keys("v");
  ASSERT_TRUE(tmux.WaitFor("count   period rate/s")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");

  // Ctrl+C ends the run in order and leaves the terminal as it was.
  tmux.Keys("C-c");
  ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_NE(screen.find("TTY=same"), std::string::npos) << screen;
  EXPECT_NE(screen.find("QzRdEndThread\nDriverClose\nFreeLibrary\n"), std::string::npos) << screen;
}

} // namespace

namespace {

// The row's count (the first figure after the data).
unsigned long CountOf(const std::string &row) {
  return row.size() > 52 ? std::stoul(row.substr(43, 9)) : 0;
}

// The frames a second the channel's header line shows received.
unsigned RxRate(const std::string &screen, unsigned channel) {
  std::string line = LineWith(screen, "ch" + std::to_string(channel) + " ");
  unsigned rate = 0;
  size_t at = line.find(" rx ");
  return at != std::string::npos && sscanf(line.c_str() + at, " rx %u/s", &rate) == 1 ? rate : 0;
}

// The keys of the table: a filter typed live, rows hidden while their data
// stand still, the orders, the table frozen while the bus is counted, a row
// followed, the ASCII column, the key list and counts cleared. The remote
// node's 100 (a counter, 100 a second) on both channels; from the prompt 123
// once and 200 every 20 ms, the same data each time.
TEST(ViewSession, TheTablesKeys) {
  if (!Tmux::Available())
    GTEST_SKIP() << "tmux is not installed";
  std::system(("mkdir -p '" TEST_WORK_DIR "'"));
  Tmux tmux;
  ASSERT_TRUE(tmux.Start(Script(), {NO_REGISTRY, "QZSIM_TRAFFIC=100"}));
  ASSERT_TRUE(tmux.WaitFor("RX1  100      [8]")) << tmux.Screen();
  EXPECT_EQ(Lines(tmux.Screen())[0], "ZoRuda2 view  s send  / filter  o order  p freeze  Enter "
                                     "follow  x exit  ? keys");
  for (const char *send : {"0:123#11", "0:200#22@20ms"}) {
    tmux.Enter("s", send);
    ASSERT_TRUE(tmux.WaitGone("send>")) << tmux.Screen();
  }
  ASSERT_TRUE(tmux.WaitFor("RX1  200      [1]  22")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("RX1  123      [1]  11")) << tmux.Screen();

  // The filter: the rows of 200 only; a bad one refused under the prompt.
  tmux.Enter("/", "200:7FF");
  ASSERT_TRUE(tmux.WaitFor("filter (4 ids out): 200:7FF")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitGone("RX0  100")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("TX0  200      [1]  22"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("RX1  123"), std::string::npos) << screen;
  EXPECT_GT(RxRate(screen, 0), 50u) << "the header counts on: " << screen;
  tmux.Enter("/", "12x");
  ASSERT_TRUE(tmux.WaitFor("'12x' is no filter (<id>:<mask>")) << tmux.Screen();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitGone("filter>")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("filter (4 ids out): 200:7FF"), std::string::npos);
  tmux.Keys("/");
  tmux.Keys("Enter"); // an empty filter: none
  ASSERT_TRUE(tmux.WaitFor("RX0  100")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("filter ("), std::string::npos) << tmux.Screen();

  // Hiding after a second: 123 and 200 stand still, 100 counts.
  tmux.Enter("H", "1");
  ASSERT_TRUE(tmux.WaitFor("hiding 4 ids unchanged for 1s")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_EQ(screen.find("200      [1]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("RX1  100      [8]"), std::string::npos) << screen;
  tmux.Keys("h");
  ASSERT_TRUE(tmux.WaitFor("RX1  123      [1]  11")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("hiding"), std::string::npos) << tmux.Screen();

  // By rate: the 100s (ch0 first), then the 200s, then the 123s; by age;
  // by id again.
  tmux.Keys("o");
  ASSERT_TRUE(tmux.WaitFor("sorted by rate")) << tmux.Screen();
  std::vector<std::string> lines = Lines(tmux.Screen());
  size_t heads = 0;
  while (heads < lines.size() && lines[heads].rfind("ch   id", 0) != 0)
    ++heads;
  ASSERT_LT(heads + 6, lines.size()) << tmux.Screen();
  // Two rows of one id may differ by a frame in the last second: each pair
  // in either order.
  const std::vector<std::string> byRate[] = {
      {"RX0  100", "RX1  100"}, {"RX1  200", "TX0  200"}, {"RX1  123", "TX0  123"}};
  for (int pair = 0; pair < 3; ++pair) {
    std::vector<std::string> rows = {lines[heads + 1 + 2 * pair].substr(0, 8),
                                     lines[heads + 2 + 2 * pair].substr(0, 8)};
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, byRate[pair]) << tmux.Screen();
  }
  tmux.Keys("o");
  ASSERT_TRUE(tmux.WaitFor("sorted by age")) << tmux.Screen();
  tmux.Keys("o");
  ASSERT_TRUE(tmux.WaitGone("sorted by")) << tmux.Screen();
  lines = Lines(tmux.Screen());
  EXPECT_EQ(lines[heads].substr(0, 8), "RX0  100") << "by id, no line for the table's state";

  // Frozen: the rows hold while the header counts on; then they go on.
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitFor("frozen ")) << tmux.Screen();
  unsigned long frozen = CountOf(LineWith(tmux.Screen(), "RX0  100"));
  std::this_thread::sleep_for(600ms);
  screen = tmux.Screen();
  EXPECT_EQ(CountOf(LineWith(screen, "RX0  100")), frozen) << screen;
  EXPECT_GT(RxRate(screen, 0), 50u) << screen;
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitGone("frozen ")) << tmux.Screen();
  EXPECT_GT(CountOf(LineWith(tmux.Screen(), "RX0  100")), frozen + 30) << tmux.Screen();

  // Down chooses the first row, Enter follows it: its frames 10 ms apart.
  tmux.Keys("Down");
  ASSERT_TRUE(tmux.WaitFor("RX0> 100")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("following ch0 100: its last ")) << tmux.Screen();
  screen = tmux.Screen();
  unsigned seconds, micros, deltaS, deltaUs;
  std::string line = LineWith(screen, "  RX0  100   [8]  ");
  ASSERT_EQ(sscanf(line.c_str(), "(%10u.%6u) (%3u.%6u)  RX0  100   [8]  ", &seconds, &micros,
                   &deltaS, &deltaUs),
            4)
      << screen;
  EXPECT_EQ(deltaS, 0u) << line;
  EXPECT_NEAR(deltaUs, 10000, 2000) << line;
  // Down: the next row followed, its one frame.
  tmux.Keys("Down");
  ASSERT_TRUE(tmux.WaitFor("following ch0 123: its last 1 frame, newest last")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find(") (000.000000)  TX0  123   [1]  11\n"), std::string::npos)
      << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("TX0> 123")) << tmux.Screen();

  // The ASCII column, the key list, counts cleared.
  tmux.Keys("a");
  ASSERT_TRUE(tmux.WaitFor("RX1  123      [1]  11                      .   ")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find(" data                    ascii     count  period rate/s   age"),
            std::string::npos);
  tmux.Keys("?");
  ASSERT_TRUE(tmux.WaitFor("Keys (? or any other key closes this list)")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("1/2/3    channel information"), std::string::npos)
      << "the whole list fits 30 lines: " << tmux.Screen();
  tmux.Keys("a"); // closes the list, and takes the ASCII column away
  ASSERT_TRUE(tmux.WaitFor("count   period rate/s")) << tmux.Screen();
  tmux.Keys("c");
  ASSERT_TRUE(tmux.WaitFor("c: the rows' counts, rates and periods start again")) << tmux.Screen();
  screen = tmux.Screen();
  ASSERT_NE(LineWith(screen, "RX1  123"), "") << screen;
  EXPECT_EQ(CountOf(LineWith(screen, "RX1  123")), 0u) << screen;
  EXPECT_LT(CountOf(LineWith(screen, "RX0  100")), 100u) << screen;

  tmux.Keys("x");
  EXPECT_TRUE(tmux.WaitFor("ZoRuda2-End")) << tmux.Screen();
  tmux.Keys("q");
  EXPECT_TRUE(tmux.WaitFor("EXIT=113")) << tmux.Screen();
}

} // namespace

namespace {

// Without transmit confirmations the frames the driver took make the TX rows.
// The frames of the start-up (auto bus-on, a remote node at 1000 frames a
// second) go to the rows, not to the lines before the table.
TEST(ViewSession, SentFramesWithoutConfirmationsAndTheStartUpsFrames) {
  if (!Tmux::Available())
    GTEST_SKIP() << "tmux is not installed";
  std::system(("mkdir -p '" TEST_WORK_DIR "'"));
  Tmux tmux;
  ASSERT_TRUE(tmux.Start(Script("1101"), {NO_REGISTRY, "QZSIM_TRAFFIC=1000"}));
  ASSERT_TRUE(tmux.WaitFor("count   period rate/s")) << tmux.Screen();
  tmux.Keys("6");
  ASSERT_TRUE(tmux.WaitFor("RX1  000      [2]  01 11")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor("TX0  000      [2]  01 11")) << tmux.Screen();
  tmux.Keys("s");
  tmux.Type("1:1ABCDEF0#R");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("RX0  1ABCDEF0 [0]  remote request")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor("TX1  1ABCDEF0 [0]  remote request")) << tmux.Screen();
  tmux.Keys("x");
  EXPECT_TRUE(tmux.WaitFor("ZoRuda2-End")) << tmux.Screen();
  tmux.Keys("q");
  EXPECT_TRUE(tmux.WaitFor("EXIT=113")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("CanL2Setup: Channel:1"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ID:S-Id       256=0x00000100"), std::string::npos) << screen;
}

// A play's progress in the header, counting on while it plays, gone at its
// end.
TEST(ViewSession, APlaysProgressInTheHeader) {
  if (!Tmux::Available())
    GTEST_SKIP() << "tmux is not installed";
  std::system(("mkdir -p '" TEST_WORK_DIR "'"));
  std::string log = std::string(TEST_WORK_DIR) + "/view-play-" + std::to_string(getpid()) + ".log";
  {
    std::ofstream out(log);
    for (int k = 0; k < 31; ++k) // 3 s
      out << "(" << 1000 + k / 10 << "." << k % 10 << "00000) can0 123#" << (k < 10 ? "0" : "") << k
          << "\n";
  }
  Tmux tmux;
  ASSERT_TRUE(tmux.Start(Script("1111", "--play '" + log + "'"), {NO_REGISTRY}));
  ASSERT_TRUE(tmux.WaitFor("play: line ")) << tmux.Screen();
  unsigned first = 0, later = 0;
  double left = 0;
  std::string line = LineWith(tmux.Screen(), "play: line ");
  ASSERT_EQ(sscanf(line.c_str() + line.find("play: "), "play: line %u of 31 (%*u%%), %lf s left",
                   &first, &left),
            2)
      << line;
  EXPECT_GT(left, 1.0) << line;
  std::this_thread::sleep_for(500ms);
  line = LineWith(tmux.Screen(), "play: line ");
  ASSERT_NE(line, "") << tmux.Screen();
  ASSERT_EQ(sscanf(line.c_str() + line.find("play: "), "play: line %u of 31", &later), 1) << line;
  EXPECT_GT(later, first) << line;
  EXPECT_TRUE(tmux.WaitGone("play: line ")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor("Play done: 31 frames on channel 0")) << tmux.Screen();
  tmux.Keys("x");
  EXPECT_TRUE(tmux.WaitFor("ZoRuda2-End")) << tmux.Screen();
  tmux.Keys("q");
  EXPECT_TRUE(tmux.WaitFor("EXIT=113")) << tmux.Screen();
}

} // namespace

namespace {

// A send whose frames no node acknowledges (channel 0 alone on the bus,
// QZSIM_FAULT=noack) is marked in the header, with what is known, and says
// so once in the messages; when channel 1 comes to the bus and takes its
// frames, the mark is gone.
TEST(ViewSession, AStalledSendIsMarkedUntilItsFramesGo) {
  if (!Tmux::Available())
    GTEST_SKIP() << "tmux is not installed";
  std::system(("mkdir -p '" TEST_WORK_DIR "'"));
  Tmux tmux;
  ASSERT_TRUE(tmux.Start(Script("1011"), {NO_REGISTRY, "QZSIM_FAULT=noack"}));
  ASSERT_TRUE(tmux.WaitFor("count   period rate/s")) << tmux.Screen();
  tmux.Keys("4");
  ASSERT_TRUE(tmux.WaitFor("ch0 on")) << tmux.Screen();
  tmux.Keys("s");
  tmux.Type("0:123#11@100ms");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("! send 0:123#11@100ms: ")) << tmux.Screen();
  std::string screen = tmux.Screen();
  std::string header = LineWith(screen, "! send 0:123#11@100ms: ");
  EXPECT_NE(header.find(" queued, 0 on the bus; stalled "), std::string::npos) << header;
  EXPECT_NE(header.find("error passive, no ACK"), std::string::npos) << header;
  EXPECT_NE(LineWith(tmux.Screen(true), "! send 0:123").find("\x1b[7m"), std::string::npos)
      << "in reverse video";
  EXPECT_NE(screen.find("Send 0:123#11@100ms: no frame on the bus for 1 s: "), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("TX0  123"), std::string::npos) << "nothing confirmed: " << screen;
  EXPECT_NE(screen.find("ch0 warning"), std::string::npos) << screen;

  tmux.Keys("5");
  ASSERT_TRUE(tmux.WaitFor("TX0  123      [1]  11")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitGone("! send")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("send 0:123#11@100ms: "), std::string::npos) << tmux.Screen();
  tmux.Keys("x");
  ASSERT_TRUE(tmux.WaitFor("ZoRuda2-End")) << tmux.Screen();
  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitFor("EXIT=113")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor(" on the bus, 0 refused; period min ")) << tmux.Screen();
}

} // namespace

namespace {

// Standard input and output share the terminal's O_NONBLOCK, which another
// program may have left set. The terminal stops reading for a while (busy,
// as in a storm of resizes) while many rows change, and a periodic send
// ends meanwhile: its header line goes, and every line below moves up. The
// drawings wait for the terminal instead of failing, so that the screen is
// what the table is once the terminal reads again; the flag is as it was
// after the run.
TEST(ViewSession, ABusyTerminalLeftNonBlockingLosesNoDrawing) {
  if (!Tmux::Available() || std::system("python3 -c '' 2>/dev/null") != 0)
    GTEST_SKIP() << "tmux or python3 is not installed";
  std::system(("mkdir -p '" TEST_WORK_DIR "'"));
  const std::string nonBlocking =
      "python3 -c 'import fcntl, os; fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, "
      "fcntl.F_GETFL) | os.O_NONBLOCK)'\n";
  const std::string tell = "python3 -c 'import fcntl, os; print(\"NONBLOCK=%d\" % "
                           "bool(fcntl.fcntl(1, fcntl.F_GETFL) & os.O_NONBLOCK))'\n";
  Tmux tmux;
  ASSERT_TRUE(tmux.Start(Script("1111", "", nonBlocking, tell, "00 14"),
                         {NO_REGISTRY, "QZSIM_TRAFFIC=full,0x100,std,8"}, "-x 200 -y 60"));
  ASSERT_TRUE(tmux.WaitFor("RX1  100      [8]")) << tmux.Screen();
  for (int id = 1; id <= 12; ++id) {
    char send[40];
    snprintf(send, sizeof send, "0:%03X#0102030405060708@20ms", id);
    tmux.Keys("s");
    tmux.Type(send);
    tmux.Keys("Enter");
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(tmux.WaitFor("RX1  00C      [8]")) << tmux.Screen();
  tmux.Keys("s");
  tmux.Type("0:0AA#01@100msx30");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("send 0:0AA#01@100msx30: ")) << tmux.Screen();
  pid_t server = static_cast<pid_t>(std::stol(tmux.Format("#{pid}")));
  kill(server, SIGSTOP);
  std::this_thread::sleep_for(6s); // the send ends meanwhile
  kill(server, SIGCONT);
  EXPECT_TRUE(tmux.WaitGone("send 0:0AA#01@100msx30: ")) << tmux.Screen();
  // The column heads moved up under the last send's line.
  std::vector<std::string> lines = Lines(tmux.Screen());
  size_t last = 0;
  while (last < lines.size() && lines[last].rfind("send 0:00C#", 0) != 0)
    ++last;
  ASSERT_LT(last + 1, lines.size()) << tmux.Screen();
  EXPECT_EQ(lines[last + 1].rfind("ch   id", 0), 0u) << tmux.Screen();
  tmux.Keys("C-c");
  ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("NONBLOCK=1"), std::string::npos) << tmux.Screen();
}

} // namespace
