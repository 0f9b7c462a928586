// What the log must never do: destroy a file, hang, die, or lose frames
// without a word. The files it is pointed at, the log on standard output,
// and frames the program's own queue drops.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/session/log_files.h"
#include "tests/support/process.h"
#include "tests/support/program_text.h"
#include "tests/support/text.h"

using namespace zoruda2_test;
using namespace log_test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> SCRIPTED_TWO = {"scripted", "0",  "2",  "255", "c3",
                                               "49",       "fa", "0000", "255", "c3",
                                               "49",       "fa", "0000"};
const std::string PLAYED = "(1.000000) can0 123#11\n(1.100000) can1 321#22\n";
// The played file spelled through many "./", longer than a short message field.
const std::string LONG_SPELLING = [] {
  std::string path;
  for (int i = 0; i < 40; ++i)
    path += "./";
  return path + "play.log";
}();
// 400 frames on channel 0's bus on, 50 kB of log lines.
std::string Burst() {
  std::string script = "match 04030800 answer";
  for (int i = 0; i < 400; ++i)
    script += " " + FrameHex(OID_CANL2_RX_FRAME, 0,
                             {0x100u + i, false, false, 8, {uint8_t(i), 2, 3, 4, 5, 6, 7, 8}});
  return script + "\n";
}

// Every file in dir with what it holds (pipes left out).
std::map<std::string, std::string> Contents(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (std::filesystem::is_regular_file(e.path()))
      files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

// Names of the default form for the seconds around now, each a file of its
// own that the program must leave alone.
void DefaultNamesTaken(const std::string &dir) {
  time_t now = time(nullptr);
  for (time_t t = now - 1; t <= now + 30; ++t) {
    char name[64];
    strftime(name, sizeof name, "zoruda2-%Y-%m-%d_%H%M%S.log", localtime(&t));
    WriteFile(dir + "/" + name, "someone else's\n");
  }
}

// The files a log may be pointed at. Each run starts in a fresh folder; every
// file that was there before the run holds the same bytes after it, and the
// program ends by itself with the status given, having said what is wrong.
TEST(LogSafety, FilesTheLogIsPointedAt) {
  struct Case {
    const char *what;
    std::function<void(const std::string &dir)> prepare;
    std::string shell; // runs the program: "$@" is its command line
    std::vector<std::string> options;
    int status;
    std::vector<std::string> told; // on standard output or standard error
  };
  auto played = [](const std::string &dir) { WriteFile(dir + "/play.log", PLAYED); };
  const std::string refused =
      "zoruda2: option --log: %s is the file --play reads: the log would destroy it\n";
  auto refusal = [&refused](const std::string &name) {
    return refused.substr(0, refused.find("%s")) + name + refused.substr(refused.find("%s") + 2);
  };
  const std::vector<Case> cases = {
      {"a pipe that no program reads",
       [](const std::string &dir) { ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0); },
       "exec \"$@\"", {"--batch=0.5", "--log", "fifo"}, 1,
       {"ERROR: log file not opened (a pipe that no program reads): fifo\n"}},
      {"the file --play reads", played, "exec \"$@\"",
       {"--batch=0.5", "--play", "play.log", "--log", "play.log"}, 2, {refusal("play.log")}},
      {"a hard link to it",
       [&played](const std::string &dir) {
         played(dir);
         std::filesystem::create_hard_link(dir + "/play.log", dir + "/hard.log");
       },
       "exec \"$@\"", {"--batch=0.5", "--play", "play.log", "--log=hard.log"}, 2,
       {refusal("hard.log")}},
      {"a symbolic link to it",
       [&played](const std::string &dir) {
         played(dir);
         std::filesystem::create_symlink("play.log", dir + "/sym.log");
       },
       "exec \"$@\"", {"--batch=0.5", "--log", "./sym.log", "--play", "play.log"}, 2,
       {refusal("./sym.log")}},
      {"a long spelling of its path, told whole", played, "exec \"$@\"",
       {"--batch=0.5", "--play", "play.log", "--log", LONG_SPELLING}, 2, {refusal(LONG_SPELLING)}},
      {"a file size limit, for the log and the screen", [](const std::string &) {},
       "ulimit -f 8; exec \"$@\" > screen.txt", {"--batch=0.5", "--log", "h.log"}, 1,
       {"Log file: writing to h.log failed (File too large): log lines are lost\n",
        "zoruda2: writing to standard output failed: File too large; output is lost, the "
        "program goes on\n"}},
      {"the default name taken", DefaultNamesTaken, "exec \"$@\"", {"--batch=0.5", "--log"}, 0,
       {"Log file: zoruda2-", "-1.log\n", "-1.log: 400 lines, 0 lost\n"}},
  };
  for (const Case &c : cases) {
    std::string dir = Folder("files");
    WriteFile(dir + "/script.txt", Burst());
    c.prepare(dir);
    std::map<std::string, std::string> before = Contents(dir);
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && " + c.shell, dir,
                                     ZORUDA2_BINARY};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), SCRIPTED_TWO.begin(), SCRIPTED_TWO.end());
    Process p(argv, Input::Null,
              {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"});
    ASSERT_TRUE(p.Start()) << c.what;
    Status s = p.Wait();
    EXPECT_TRUE(s.ended && s.signal == 0) << c.what << ": " << Describe(s);
    EXPECT_EQ(s.exitCode, c.status) << c.what << ": " << p.Output() << p.Errors();
    std::string said = p.Output() + p.Errors();
    for (const std::string &t : c.told)
      EXPECT_NE(said.find(t), std::string::npos) << c.what << ": " << t << "\n" << said;
    std::map<std::string, std::string> after = Contents(dir);
    for (const auto &[name, text] : before)
      EXPECT_EQ(after[name], text) << c.what << ": " << name << " changed";
    if (s.exitCode == 2) {
      EXPECT_EQ(said, c.told[0]) << c.what << ": one line, nothing started";
    }
  }
}

// A pipe whose reader opened it and reads nothing: the log's writes wait,
// and a second Ctrl+C still ends the program at once.
TEST(LogSafety, ASecondCtrlCEndsAProgramStuckInAWrite) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer holds a signal back until the thread leaves the write,
  // which here it never does: the program cannot see it in that build.
  GTEST_SKIP() << "ThreadSanitizer defers signals during a blocked write";
#endif
  std::string dir = Folder("stuck");
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  WriteFile(dir + "/script.txt",
            "match 04030800 answer " +
                FrameHex(OID_CANL2_RX_FRAME, 0, {0x321, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}) +
                "*5000\n");
  Process p(Command({"--log", fifo}, SCRIPTED_TWO), Input::TerminalSplit,
            {NO_REGISTRY, TEST_DRIVERS, "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"}, 15s);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.SendWhen(PRESS_4, "4"));
  // 5000 lines are more than the pipe holds: the program waits in a write.
  p.Pause(1500ms);
  p.Send("\x03");
  p.Pause(700ms);
  p.Send("\x03");
  Status s = p.Wait();
  close(reader);
  EXPECT_EQ(s.signal, SIGINT) << Describe(s);
  EXPECT_TRUE(SameTerminal(p.TerminalBefore(), p.TerminalNow()));
  EXPECT_EQ(p.Output().find("FreeLibrary"), std::string::npos) << "it was not stuck";
}

// --log=-: the log on standard output, as candump -L writes it, and
// everything else the program prints on standard error, as it prints it
// without the option.
TEST(LogSafety, TheLogOnStandardOutput) {
  std::string dir = Folder("stdout");
  std::string script = "match 04030800 answer " +
                       FrameHex(OID_CANL2_RX_FRAME, 0, {0x123, false, false, 1, {0x11}}) + " " +
                       StatusHex(0, 0x40, 0x00) + " " +
                       FrameHex(OID_CANL2_RX_FRAME, 0, {0x1ABCDEF0, true, false, 0, {}}) + "\n";
  WriteFile(dir + "/script.txt", script);
  std::vector<std::string> env = {NO_REGISTRY, TEST_DRIVERS,
                                  "SCRIPTED_DRIVER_SCRIPT=" + dir + "/script.txt"};
  // One channel: the lines come in one order in every run.
  const std::vector<std::string> one = {"scripted", "0", "1", "255", "c3", "49", "fa", "0000"};
  Ran logged = RunToEnd(Command({"--batch=0.5", "--log=-"}, one), env);
  Ran plain = RunToEnd(Command({"--batch=0.5"}, one), env);
  EXPECT_EQ(logged.status.exitCode, 0) << logged.err;
  std::vector<std::string> frames;
  for (const std::string &l : Lines(logged.out)) {
    LogLine line;
    EXPECT_TRUE(ReadLogLine(l, &line)) << "not a log line: " << l;
    frames.push_back(line.name + " " + line.frame);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"can0 123#11", "can0 1ABCDEF0#"}));
  EXPECT_EQ(plain.err, "");
  const std::string runLine = "Log file: standard output: 2 lines, 0 lost\n";
  std::string err = logged.err;
  size_t at = err.find(runLine);
  ASSERT_NE(at, std::string::npos) << err;
  err.erase(at, runLine.size());
  EXPECT_EQ(WithoutBuildDate(err), WithoutBuildDate(plain.out));
}

// The stats' "queue" losses of one channel in a run's total lines.
uint64_t QueueLosses(const std::string &out) {
  uint64_t sum = 0;
  for (const std::string &line : Lines(out)) {
    size_t at = line.find(" on the bus: rx ");
    size_t lost = line.find("lost: queue ");
    if (line.rfind("Stats channel ", 0) == 0 && at != std::string::npos && lost != std::string::npos)
      sum += std::stoull(line.substr(lost + 12));
  }
  return sum;
}

// The figures of the run's log line: "Log file: NAME: 54405 lines, 3 lost",
// then maybe "; 3 receive overflows reported by the interface, 10327 frames
// lost there".
struct RunLine {
  bool found = false;
  unsigned long long lines = 0, lost = 0, overflows = 0, frames = 0;
  std::string overflowPart;
};

RunLine RunLineOf(const std::string &out, const std::string &name) {
  RunLine r;
  std::string head = "Log file: " + name + ": ";
  size_t at = out.find(head);
  if (at == std::string::npos)
    return r;
  std::string line = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
  int used = 0;
  r.found = sscanf(line.c_str(), "%llu lines, %llu lost%n", &r.lines, &r.lost, &used) == 2;
  r.overflowPart = line.substr(size_t(used));
  sscanf(r.overflowPart.c_str(),
         "; %llu receive overflows reported by the interface, %llu frames lost there", &r.overflows,
         &r.frames);
  return r;
}

// The stats' figure after "label " in a channel's line for its whole time.
uint64_t TotalFigure(const std::string &out, unsigned channel, const std::string &label) {
  std::string head = "Stats channel " + std::to_string(channel) + ", ";
  size_t at = out.find(head);
  size_t figure = at == std::string::npos ? at : out.find(label + " ", at);
  return figure == std::string::npos ? 0 : std::stoull(out.substr(figure + label.size() + 1));
}

// A full bus on both channels and a screen nobody reads for two seconds:
// the program's queue fills up and drops frames, and qzsim's receive FIFO
// overflows behind it. Each drop is told on the screen, counted in the
// statistics and in the log's lost lines, and marked in the log where the
// frames are missing; the batch run has failed. The interface's overflows
// are told apart, with the frames they counted: the run's line and the
// statistics say as many as the log misses, beside the queue's drops.
TEST(LogSafety, FramesTheQueueDropsAreCountedAndMarked) {
  std::string dir = Folder("drops");
  Process p(Command({"--batch=4", "--stats=60", "--log", dir + "/d.log", "--log-errors"},
                    QzsimArgs(2, "1001")),
            Input::Null, {NO_REGISTRY, "QZSIM_TRAFFIC=full"}, 60s);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("BusOn channel 1\n"));
  std::this_thread::sleep_for(2s); // not reading: the program blocks on its screen
  Status s = p.Wait();
  const std::string &out = p.Output();
  uint64_t dropped = Count(out, "\napplication buffer overflow !!!\n");
  ASSERT_GT(dropped, 0u) << "the queue dropped nothing: the case did not arise";
  EXPECT_EQ(s.exitCode, 1) << Describe(s);
  EXPECT_EQ(QueueLosses(out), dropped);
  std::vector<LogLine> log = ReadLog(dir + "/d.log");
  RunLine run = RunLineOf(out, dir + "/d.log");
  ASSERT_TRUE(run.found) << out.substr(out.size() > 600 ? out.size() - 600 : 0);
  EXPECT_EQ(run.lines, log.size());
  EXPECT_EQ(run.lost, dropped);
  uint64_t statsOverflows = TotalFigure(out, 0, "overflows") + TotalFigure(out, 1, "overflows");
  uint64_t statsDriver = TotalFigure(out, 0, "driver") + TotalFigure(out, 1, "driver");
  EXPECT_EQ(run.overflows, statsOverflows) << run.overflowPart;
  EXPECT_EQ(run.frames, statsDriver) << run.overflowPart;
  if (statsOverflows == 0) {
    EXPECT_EQ(run.overflowPart, "");
  }
  // The remote node counts its frames: every gap on a channel has a mark
  // (an RX overflow error frame) just before the frame after it.
  std::map<std::string, uint32_t> counter;
  std::map<std::string, bool> marked;
  uint64_t gaps = 0, silent = 0, missing = 0;
  for (const LogLine &l : log) {
    if (l.frame == "20000004#0001000000000000") {
      marked[l.name] = true;
      continue;
    }
    if (l.frame.rfind("100#", 0) != 0)
      continue;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= uint32_t(std::stoul(l.frame.substr(4 + 2 * i, 2), nullptr, 16)) << (8 * i);
    if (counter.count(l.name) && n != counter[l.name] + 1) {
      ++gaps;
      missing += n - counter[l.name] - 1;
      silent += !marked[l.name];
    }
    counter[l.name] = n;
    marked[l.name] = false;
  }
  EXPECT_GT(gaps, 0u);
  EXPECT_EQ(silent, 0u) << "frames lost without a mark in the log";
  // The frames missing from the log: those the interface counted, and at
  // most those the queue dropped besides.
  EXPECT_GE(missing, run.frames) << run.overflowPart;
  EXPECT_LE(missing, run.frames + run.lost) << run.overflowPart;
}

// A line of exactly 400 characters is one the play takes, also when it ends
// with CR LF; a line of 401 is not.
TEST(LogSafety, APlayLineOf400CharactersEndingInCrLf) {
  std::string dir = Folder("crlf");
  std::string line = "(1.000000) can0 123#11 ";
  line += std::string(400 - line.size(), 'x');
  WriteFile(dir + "/400.log", line + "\r\n");
  WriteFile(dir + "/401.log", line + "x\r\n");
  std::vector<std::string> one = QzsimArgs(1, "0001");
  Ran taken = RunToEnd(Command({"--batch", "--play", dir + "/400.log"}, one), {NO_REGISTRY});
  EXPECT_EQ(taken.status.exitCode, 0) << taken.err;
  EXPECT_EQ(taken.err, "");
  EXPECT_NE(taken.out.find("Play done: "), std::string::npos) << taken.out;
  Ran refused = RunToEnd(Command({"--batch", "--play", dir + "/401.log"}, one), {NO_REGISTRY});
  EXPECT_EQ(refused.status.exitCode, 2);
  EXPECT_NE(refused.err.find("401.log line 1: longer than 400 characters\n"), std::string::npos)
      << refused.err;
}

} // namespace
