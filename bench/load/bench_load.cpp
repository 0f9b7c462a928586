// Load benchmark. Runs the program (its own code, in a child process) and
// prints figures; it asserts nothing. Each phase is run several times in one
// go and summed up by its median and worst run, since the machine is shared.
//
//   idle     qzsim, the remote node at the full rate of a 1 Mbit/s bus, both
//            channels on the bus by auto bus-on, output to a file, no key:
//            frames lost after and during the start-up, the longest gap, the
//            queue's high-water mark, CPU
//   started  the same in started mode (key 4)
//   quiet    started mode without traffic: CPU
//   latency  benchsig.so sends a time-stamped frame every 20 ms: the time
//            from its signal to the printed line on a pipe, idle and started
//   busy     the same while another process keeps one processor busy at the
//            lowest priority
//   log      idle mode with --log to a file, each run beside one without:
//            frames lost on the screen and in the log, and the log's extra CPU
//   stats    idle mode with --stats, each run beside one without: the load
//            the statistics give, frames lost, and their extra CPU; and the
//            statistics' work for one frame timed in this process
//   view     idle mode with --view on a pseudo-terminal (80 x 24), each run
//            beside one without (lines to a file): the table's CPU against
//            the lines', the frames the queue dropped, and the time from the
//            key s to the prompt on the screen, every second
//
//   bench_load [seconds [runs [phase,...]]]     defaults: 60 3 idle,started,quiet,latency,busy,log,stats,view
//
// The idle, log and stats phases run the given seconds; the others at most 20 s. With
// BENCH_LOAD_BINARY set, that program is run instead of the built-in code (to
// compare with another build); the high-water mark is then not known.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/handle_object.h"
#include "console/options.h"
#include "console/run.h"
#include "console/stats/stats.h"
#include "protocol/objects.h"
#include "receive/queue.h"
#include "tests/support/proc_count.h"
#include "tests/support/process.h"

using namespace zoruda2_test;

namespace {

// Scratch files go to the system's temporary folder, not the working one.
std::string TempPath(const char *name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

using Clock = std::chrono::steady_clock;

// 1 Mbit/s at the simulated controller's 16 MHz clock: BRP 1, TSEG1 5, TSEG2 2.
// Modes 0101: auto bus-on and time stamps (100 us), which tell start-up
// losses from later ones.
const std::vector<std::string> LOAD_ARGS = {"zoruda2", "qzsim", "0", "2", "255", "00", "14", "fa",
                                            "0101", "255", "00", "14", "fa", "0101"};
const std::vector<std::string> LATENCY_ARGS = {"zoruda2", "benchsig", "0", "1", "255", "00",
                                               "14", "fa", "0000"};
constexpr uint32_t START_UP_WINDOW = 20000; // time-stamp units of 100 us: 2 s
constexpr int SETTLE_S = 4;                 // CPU is measured from here on
// Time for a run to end once it is asked to, beyond its own length.
constexpr int END_MARGIN_S = 60;
const char HIGH_WATER[] = "queue high-water mark: ";
const char DROPPED[] = "queue dropped: ";

// A registry file that names the interface's library by its path; returns
// the environment entry that points the program to it.
std::string RegistryNaming(const char *interface, const std::string &library) {
  const std::string reg = TempPath((std::string("bench_load_") + interface + ".reg").c_str());
  std::ofstream(reg) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\"
                     << interface << "]\n\"Dll\"=\"" << library << "\"\n";
  return "ZORUDA2_REGISTRY=" + reg;
}

// The child's program: the built-in code, which then reports the queue's
// high-water mark on standard error.
int ProgramReportingHighWater(int argc, const char *const *argv) {
  int status = ZoRuda2Main(argc, argv);
  fprintf(stderr, "%s%u\n", HIGH_WATER, static_cast<unsigned>(QueueHighWater()));
  fprintf(stderr, "%s%lu\n", DROPPED,
          static_cast<unsigned long>(QueueDropped(0)) + static_cast<unsigned long>(QueueDropped(1)));
  return status;
}

// A run of the program with its keys on a pipe, its output to outPath or,
// when that is empty, to Output(). With BENCH_LOAD_BINARY set, that program
// runs instead of the built-in code, and the high-water mark is not known.
struct Run {
  Process process;
  Run(std::vector<std::string> args, std::vector<std::string> env, const std::string &outPath,
      int seconds)
      : process(WithBinary(std::move(args)), Input::Pipe, std::move(env),
                Milliseconds(1000 * (seconds + END_MARGIN_S))) {
    if (getenv("BENCH_LOAD_BINARY") == nullptr)
      process.RunInChild(ProgramReportingHighWater);
    if (!outPath.empty())
      process.OutputToFile(outPath);
    process.Start(); // a failure ends the benchmark
  }
  static std::vector<std::string> WithBinary(std::vector<std::string> args) {
    if (const char *binary = getenv("BENCH_LOAD_BINARY"))
      args[0] = binary;
    return args;
  }
};

struct Ended {
  int status = -1;
  int highWater = -1; // -1: not known
};

// Ends the run as a user would (x, then a key at the end prompt), and reads
// the rest of its output.
Ended Finish(Run &run) {
  Process &p = run.process;
  p.Send("xq");
  p.CloseInput();
  Ended e;
  e.status = p.Wait().exitCode;
  size_t at = p.Errors().find(HIGH_WATER);
  if (at != std::string::npos)
    e.highWater = atoi(p.Errors().c_str() + at + strlen(HIGH_WATER));
  return e;
}

// --- the load phases -------------------------------------------------------

struct LoadRun {
  double framesPerSecond = 0; // both channels
  uint64_t lost = 0;          // after the start-up window, both channels
  uint64_t lostStartUp = 0;
  uint64_t longestGapFrames = 0;
  double longestGapMs = 0; // time stamps across the longest gap
  uint64_t queueOverflows = 0, receiverOverflows = 0;
  int highWater = -1;
  double cpuPercent = 0;
  double statsLoad[2] = {-1, -1}; // the load of --stats' end-of-run line, per channel
};

// "RX1 ID:S-Id       256=0x00000100 Len:4 05 00 00 00 Time:     12345": the
// sequence counter is the first four data bytes, little-endian.
bool ParseRx(const std::string &line, int *channel, uint32_t *counter, uint32_t *time) {
  if (line.size() < 4 || line.compare(0, 2, "RX") != 0)
    return false;
  *channel = line[2] - '0';
  size_t len = line.find(" Len:");
  if (len == std::string::npos)
    return false;
  size_t pos = line.find(' ', len + 1);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos == std::string::npos || pos + 3 > line.size())
      return false;
    value |= static_cast<uint32_t>(strtoul(line.substr(pos + 1, 2).c_str(), nullptr, 16)) << (8 * i);
    pos += 3;
  }
  *counter = value;
  size_t stamp = line.find("Time:");
  *time = stamp == std::string::npos ? 0 : static_cast<uint32_t>(strtoul(line.c_str() + stamp + 5, nullptr, 10));
  return true;
}

LoadRun RunLoad(int seconds, bool started, const char *traffic, const std::string &outPath,
                const std::vector<std::string> &options = {}) {
  // The built-in program looks for qzsim.so beside this benchmark, where it
  // is not; another build's program finds its own beside it.
  std::vector<std::string> env = {getenv("BENCH_LOAD_BINARY") == nullptr
                                      ? RegistryNaming("qzsim", QZSIM_PATH)
                                      : "ZORUDA2_REGISTRY=/nonexistent.reg"};
  env.push_back(traffic ? std::string("QZSIM_TRAFFIC=") + traffic : "QZSIM_TRAFFIC=");
  const int length = std::max(seconds, SETTLE_S + 1);
  std::vector<std::string> args = LOAD_ARGS;
  args.insert(args.begin() + 1, options.begin(), options.end());
  Run run(args, env, outPath, length);
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(SETTLE_S - 1));
  if (started)
    run.process.Send("4");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double cpu0 = CpuSeconds(run.process.Pid());
  auto t0 = Clock::now();
  std::this_thread::sleep_until(start + std::chrono::seconds(length));
  double cpu1 = CpuSeconds(run.process.Pid());
  double measured = std::chrono::duration<double>(Clock::now() - t0).count();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Ended e = Finish(run);

  LoadRun r;
  r.highWater = e.highWater;
  r.cpuPercent = 100.0 * (cpu1 - cpu0) / measured;
  struct Channel {
    bool seen = false;
    uint32_t last = 0, lastTime = 0;
  } channels[2];
  bool firstSeen = false;
  uint32_t firstTime = 0;
  uint64_t frames = 0;
  std::ifstream in(outPath);
  for (std::string line; std::getline(in, line);) {
    int ch;
    uint32_t counter, time;
    if (ParseRx(line, &ch, &counter, &time) && ch >= 0 && ch < 2) {
      if (!firstSeen) {
        firstSeen = true;
        firstTime = time;
      }
      Channel &k = channels[ch];
      if (k.seen && counter != k.last + 1) {
        uint64_t gap = counter - k.last - 1;
        (time - firstTime < START_UP_WINDOW ? r.lostStartUp : r.lost) += gap;
        if (gap > r.longestGapFrames) {
          r.longestGapFrames = gap;
          r.longestGapMs = (time - k.lastTime) / 10.0;
        }
      }
      k.seen = true;
      k.last = counter;
      k.lastTime = time;
      ++frames;
    } else if (line.find("application buffer overflow") != std::string::npos) {
      ++r.queueOverflows;
    } else if (line.find("CanL2ChipReceiverOverFlow") != std::string::npos) {
      ++r.receiverOverflows;
    } else if (line.compare(0, 14, "Stats channel ") == 0 && line.size() > 16 &&
               line.compare(15, 2, ", ") == 0) {
      // "Stats channel 0, 59.9 s on the bus: rx ... (.../s), tx ..., load 99.8%, lost: ..."
      int ch = line[14] - '0';
      size_t load = line.find(", load ");
      if (ch >= 0 && ch < 2 && load != std::string::npos)
        r.statsLoad[ch] = strtod(line.c_str() + load + 7, nullptr);
    }
  }
  r.framesPerSecond = frames / wall;
  return r;
}

// --- latency ---------------------------------------------------------------

struct LatencyRun {
  double medianUs = 0, p99Us = 0, maxUs = 0;
  size_t samples = 0;
};

uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

LatencyRun RunLatency(int seconds, bool started, const std::string &libraryDir) {
  // The registry names benchsig.so by its path, for a program built elsewhere.
  Run run(LATENCY_ARGS, {RegistryNaming("benchsig", libraryDir + "/benchsig.so")}, "", seconds);
  Process &p = run.process;
  size_t parsed = 0; // where the first line not yet looked at begins
  std::vector<double> us;
  auto start = Clock::now();
  bool keySent = false;
  for (auto end = start + std::chrono::seconds(seconds); Clock::now() < end;) {
    if (!p.Await("\n", Milliseconds(100))) {
      if (!p.Running())
        break;
      continue;
    }
    uint64_t now = NowNs();
    const std::string &out = p.Output();
    if (!keySent && out.find("press '4'") != std::string::npos) {
      keySent = true;
      if (started)
        p.Send("4");
    }
    bool settled = Clock::now() - start > std::chrono::seconds(3);
    for (size_t nl; (nl = out.find('\n', parsed)) != std::string::npos; parsed = nl + 1) {
      std::string line = out.substr(parsed, nl - parsed);
      size_t len = line.find(" Len:8 ");
      if (line.compare(0, 3, "RX0") != 0 || len == std::string::npos || !settled)
        continue;
      uint64_t stamp = 0;
      for (int i = 0; i < 8; ++i)
        stamp |= static_cast<uint64_t>(strtoul(line.substr(len + 7 + 3 * i, 2).c_str(), nullptr, 16)) << (8 * i);
      us.push_back((now - stamp) / 1000.0);
    }
  }
  Finish(run);
  LatencyRun r;
  r.samples = us.size();
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    r.medianUs = us[us.size() / 2];
    r.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    r.maxUs = us.back();
  }
  return r;
}

// --- summaries -------------------------------------------------------------

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Worst(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void Summary(const char *what, const std::vector<double> &v, const char *format) {
  printf("  %-34s median ", what);
  printf(format, Median(v));
  printf("  worst ");
  printf(format, Worst(v));
  printf("\n");
}

void LoadPhase(const char *name, int seconds, int runs, bool started, const char *traffic) {
  printf("\n%s: %d runs of %d s%s\n", name, runs, seconds,
         traffic ? ", remote node at the full 1 Mbit/s rate, output to a file" : ", no traffic");
  std::vector<double> lost, lostStartUp, gapFrames, gapMs, high, cpu, rate;
  for (int i = 0; i < runs; ++i) {
    LoadRun r = RunLoad(seconds, started, traffic, TempPath("bench_load.out"));
    printf("  run %d: %.0f frames/s; lost %" PRIu64 " after and %" PRIu64
           " during start-up; longest gap %" PRIu64 " frames (%.1f ms); overflow reports %" PRIu64
           " queue, %" PRIu64 " receiver; queue high-water %d; CPU %.2f%% of a core\n",
           i + 1, r.framesPerSecond, r.lost, r.lostStartUp, r.longestGapFrames, r.longestGapMs,
           r.queueOverflows, r.receiverOverflows, r.highWater, r.cpuPercent);
    fflush(stdout);
    lost.push_back(static_cast<double>(r.lost));
    lostStartUp.push_back(static_cast<double>(r.lostStartUp));
    gapFrames.push_back(static_cast<double>(r.longestGapFrames));
    gapMs.push_back(r.longestGapMs);
    high.push_back(r.highWater);
    cpu.push_back(r.cpuPercent);
    rate.push_back(r.framesPerSecond);
  }
  if (traffic) {
    Summary("frames/s (both channels)", rate, "%.0f");
    Summary("lost after start-up", lost, "%.0f");
    Summary("lost during start-up", lostStartUp, "%.0f");
    Summary("longest gap (frames)", gapFrames, "%.0f");
    Summary("longest gap (ms)", gapMs, "%.1f");
    Summary("queue high-water mark", high, "%.0f");
  }
  Summary("CPU (% of a core, steady state)", cpu, "%.2f");
}

// The frames a log misses: gaps in each channel's counter (the first four
// data bytes of the node's frames, little-endian), and its lines.
struct LogLoss {
  uint64_t lines = 0, frames = 0, lost = 0;
};

LogLoss ReadLogLoss(const std::string &path) {
  LogLoss r;
  bool seen[2] = {false, false};
  uint32_t last[2] = {0, 0};
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    ++r.lines;
    // "(1734000000.123456) can0 100#07000000"
    size_t name = line.find(") can");
    size_t hash = line.find("#");
    if (name == std::string::npos || hash == std::string::npos || hash - name != 10 ||
        line.compare(hash - 3, 3, "100") != 0 || line.size() < hash + 9)
      continue;
    int ch = line[name + 5] - '0';
    if (ch < 0 || ch > 1)
      continue;
    uint32_t counter = 0;
    for (int i = 0; i < 4; ++i)
      counter |= static_cast<uint32_t>(strtoul(line.substr(hash + 1 + 2 * i, 2).c_str(), nullptr, 16))
                 << (8 * i);
    if (seen[ch] && counter != last[ch] + 1)
      r.lost += counter - last[ch] - 1;
    seen[ch] = true;
    last[ch] = counter;
    ++r.frames;
  }
  return r;
}

// The log's cost: runs in idle mode at the full rate with and without
// --log, one after the other, so that the machine's drift falls on both.
void LogPhase(int seconds, int runs) {
  printf("\nlog: %d runs of %d s each with and without --log, idle mode, remote node at the full "
         "1 Mbit/s rate, output and log to files\n",
         runs, seconds);
  std::vector<double> lost, logLost, cpuWithout, cpuWith, extra;
  const char *traffic = "full,0x100,std,4";
  for (int i = 0; i < runs; ++i) {
    LoadRun without = RunLoad(seconds, false, traffic, TempPath("bench_load.out"));
    LoadRun with = RunLoad(seconds, false, traffic, TempPath("bench_load.out"),
                           {"--log", TempPath("bench_load.log")});
    LogLoss l = ReadLogLoss(TempPath("bench_load.log"));
    printf("  run %d: %.0f frames/s; lost %" PRIu64 " on the screen, %" PRIu64 " in the log (%"
           PRIu64 " lines, %" PRIu64 " frames); CPU %.2f%% without, %.2f%% with the log: %+.2f%% "
           "of a core\n",
           i + 1, with.framesPerSecond, with.lost + with.lostStartUp, l.lost, l.lines, l.frames,
           without.cpuPercent, with.cpuPercent, with.cpuPercent - without.cpuPercent);
    fflush(stdout);
    lost.push_back(static_cast<double>(with.lost + with.lostStartUp));
    logLost.push_back(static_cast<double>(l.lost));
    cpuWithout.push_back(without.cpuPercent);
    cpuWith.push_back(with.cpuPercent);
    extra.push_back(with.cpuPercent - without.cpuPercent);
  }
  Summary("lost on the screen (with the log)", lost, "%.0f");
  Summary("lost in the log", logLost, "%.0f");
  Summary("CPU without the log (% of a core)", cpuWithout, "%.2f");
  Summary("CPU with the log (% of a core)", cpuWith, "%.2f");
  Summary("the log's extra CPU (% of a core)", extra, "%+.2f");
}

// The statistics' work for one received frame, timed in this process: the
// frames of qzsim's node (0x100, its counter in four data bytes) through
// StatsObject, as HandleObject hands them over (decoded once, beforehand).
// Nanoseconds a frame, median
// of the rounds. It turns the statistics on in this process: run it after
// the last child is started.
double StatsNanosecondsPerFrame(int rounds) {
  constexpr int OBJECTS = 1024, PASSES = 1000;
  static ObjectBuffer objects[OBJECTS];
  static FeatureObject views[OBJECTS];
  for (int n = 0; n < OBJECTS; ++n) {
    CanFrame f{0x100, false, false, 4, {}};
    PutU32(f.data, uint32_t(n));
    BuildFrameObject(objects[n], OID_CANL2_RX_FRAME, uint8_t(n % 2), &f, true, uint32_t(n));
    DecodeObject(objects[n], &views[n]);
  }
  RunConfig config{};
  config.channelCount = 2;
  char reason[OPTION_REASON_SIZE];
  TakeStatsOption(nullptr, reason);
  StatsRunBegin(&config);
  StatsBusOn(0);
  StatsBusOn(1);
  std::vector<double> ns;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int pass = 0; pass < PASSES; ++pass)
      for (const FeatureObject &view : views)
        StatsObject(&view);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                 (double(OBJECTS) * PASSES));
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

// The statistics' cost: runs in idle mode at the full rate with and without
// --stats, in turns (which goes first alternates), so that the machine's
// drift falls on both.
void StatsPhase(int seconds, int runs) {
  printf("\nstats: %d runs of %d s each with and without --stats, idle mode, remote node at the "
         "full 1 Mbit/s rate, output to a file\n",
         runs, seconds);
  std::vector<double> lost, cpuWithout, cpuWith, extra, load, rate;
  const char *traffic = "full,0x100,std,4";
  for (int i = 0; i < runs; ++i) {
    LoadRun without, with;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (i % 2 == 0))
        without = RunLoad(seconds, false, traffic, TempPath("bench_load.out"));
      else
        with = RunLoad(seconds, false, traffic, TempPath("bench_load.out"), {"--stats"});
    }
    printf("  run %d: %.0f frames/s; load by --stats %.1f%% and %.1f%%; lost %" PRIu64
           " with, %" PRIu64 " without; CPU %.2f%% without, %.2f%% with --stats: %+.2f%% of a core\n",
           i + 1, with.framesPerSecond, with.statsLoad[0], with.statsLoad[1],
           with.lost + with.lostStartUp, without.lost + without.lostStartUp, without.cpuPercent,
           with.cpuPercent, with.cpuPercent - without.cpuPercent);
    fflush(stdout);
    lost.push_back(static_cast<double>(with.lost + with.lostStartUp));
    rate.push_back(with.framesPerSecond);
    load.push_back(std::min(with.statsLoad[0], with.statsLoad[1]));
    cpuWithout.push_back(without.cpuPercent);
    cpuWith.push_back(with.cpuPercent);
    extra.push_back(with.cpuPercent - without.cpuPercent);
  }
  Summary("lost (with --stats)", lost, "%.0f");
  printf("  %-34s median %.1f  lowest %.1f\n", "load by --stats (lower channel, %)", Median(load),
         load.empty() ? 0.0 : *std::min_element(load.begin(), load.end()));
  Summary("CPU without --stats (% of a core)", cpuWithout, "%.2f");
  Summary("CPU with --stats (% of a core)", cpuWith, "%.2f");
  Summary("--stats' extra CPU (% of a core)", extra, "%+.2f");
  double ns = StatsNanosecondsPerFrame(5);
  printf("  the statistics' work for one frame, in this process: %.1f ns; at %.0f frames/s "
         "%.3f%% of a core\n",
         ns, Median(rate), ns * Median(rate) / 1e7);
}

// --- the view ---------------------------------------------------------------

struct ViewLoad {
  double cpuPercent = 0;
  long dropped = -1; // by the queue, both channels; -1: not known
  std::vector<double> keyMs; // s to the prompt on the screen, each time
  bool keyMissed = false;    // a prompt that never came within 2 s
};

// A run with --view on a pseudo-terminal at the full rate of both buses, in
// idle mode: CPU in the steady state, and every second the key s, timed to
// the prompt on the screen, then Esc.
ViewLoad RunView(int seconds) {
  std::vector<std::string> env = {getenv("BENCH_LOAD_BINARY") == nullptr
                                      ? RegistryNaming("qzsim", QZSIM_PATH)
                                      : "ZORUDA2_REGISTRY=/nonexistent.reg",
                                  "QZSIM_TRAFFIC=full,0x100,std,4"};
  const int length = std::max(seconds, SETTLE_S + 1);
  std::vector<std::string> args = LOAD_ARGS;
  args.insert(args.begin() + 1, "--view");
  Process p(Run::WithBinary(args), Input::Terminal, env,
            Milliseconds(1000 * (length + END_MARGIN_S)));
  if (getenv("BENCH_LOAD_BINARY") == nullptr)
    p.RunInChild(ProgramReportingHighWater);
  p.Start();
  auto start = Clock::now();
  p.Pause(std::chrono::seconds(SETTLE_S));
  ViewLoad r;
  double cpu0 = CpuSeconds(p.Pid());
  auto t0 = Clock::now();
  while (Clock::now() + std::chrono::seconds(1) < start + std::chrono::seconds(length)) {
    p.Pause(Milliseconds(900));
    auto k0 = Clock::now();
    p.Send("s");
    if (p.Await("send>", Milliseconds(2000)))
      r.keyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - k0).count());
    else
      r.keyMissed = true;
    p.Send("\x1b");
  }
  p.Pause(Milliseconds(100));
  double cpu1 = CpuSeconds(p.Pid());
  r.cpuPercent = 100.0 * (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  p.Send("xq");
  p.Wait();
  size_t at = p.Errors().find(DROPPED);
  if (at != std::string::npos)
    r.dropped = atol(p.Errors().c_str() + at + strlen(DROPPED));
  return r;
}

// The table's cost against the lines': idle mode at the full rate of both
// buses, lines to a file and --view on a terminal, in turns.
void ViewPhase(int seconds, int runs) {
  printf("\nview: %d runs of %d s each with --view on a pseudo-terminal and without (lines to a "
         "file), idle mode, remote node at the full 1 Mbit/s rate on both channels\n",
         runs, seconds);
  std::vector<double> cpuLines, cpuView, extra, dropped, keyMedian, keyWorst, lost;
  const char *traffic = "full,0x100,std,4";
  for (int i = 0; i < runs; ++i) {
    LoadRun lines;
    ViewLoad view;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (i % 2 == 0))
        lines = RunLoad(seconds, false, traffic, TempPath("bench_load.out"));
      else
        view = RunView(seconds);
    }
    double worst = view.keyMs.empty() ? 0 : *std::max_element(view.keyMs.begin(), view.keyMs.end());
    printf("  run %d: lines %.0f frames/s, lost %" PRIu64 "; view: queue dropped %ld; CPU %.2f%% "
           "with the lines, %.2f%% with the view: %+.2f%% of a core; key s to the prompt median "
           "%.1f ms, worst %.1f ms of %zu%s\n",
           i + 1, lines.framesPerSecond, lines.lost + lines.lostStartUp, view.dropped,
           lines.cpuPercent, view.cpuPercent, view.cpuPercent - lines.cpuPercent,
           Median(view.keyMs), worst, view.keyMs.size(), view.keyMissed ? ", one never came" : "");
    fflush(stdout);
    cpuLines.push_back(lines.cpuPercent);
    cpuView.push_back(view.cpuPercent);
    extra.push_back(view.cpuPercent - lines.cpuPercent);
    dropped.push_back(static_cast<double>(view.dropped));
    lost.push_back(static_cast<double>(lines.lost + lines.lostStartUp));
    keyMedian.push_back(Median(view.keyMs));
    keyWorst.push_back(view.keyMissed ? 2000.0 : worst);
  }
  Summary("lost with the lines", lost, "%.0f");
  Summary("dropped by the queue with the view", dropped, "%.0f");
  Summary("CPU with the lines (% of a core)", cpuLines, "%.2f");
  Summary("CPU with the view (% of a core)", cpuView, "%.2f");
  Summary("the view's CPU over the lines'", extra, "%+.2f");
  Summary("key s to the prompt, median (ms)", keyMedian, "%.1f");
  Summary("key s to the prompt, worst (ms)", keyWorst, "%.1f");
}

// A process at the lowest priority that keeps one processor busy, as other
// work on the machine would: no processor then sleeps deeply, and a thread's
// wake-up costs what it costs on a machine in use rather than on an idle
// virtual machine, where waking a halted processor takes tens of microseconds.
int KeepBusy(int, const char *const *) {
  if (nice(19) == -1)
    perror("nice");
  std::atomic<uint64_t> spin{0};
  for (;;)
    spin.fetch_add(1, std::memory_order_relaxed);
}

void LatencyPhase(int seconds, int runs, const std::string &libraryDir, bool busy) {
  std::unique_ptr<Process> busyProcess;
  if (busy) {
    busyProcess = std::make_unique<Process>(std::vector<std::string>{"busy"}, Input::Null,
                                            std::vector<std::string>{}, std::chrono::hours(24));
    busyProcess->RunInChild(KeepBusy);
    busyProcess->Start();
  }
  for (bool started : {false, true}) {
    printf("\nlatency, %s mode%s: %d runs of %d s, one frame every 20 ms, output to a pipe\n",
           started ? "started" : "idle", busy ? ", one processor busy at nice 19" : "", runs,
           seconds);
    std::vector<double> median, p99, max;
    for (int i = 0; i < runs; ++i) {
      LatencyRun r = RunLatency(seconds, started, libraryDir);
      printf("  run %d: %zu frames; signal to line median %.0f us, 99%% %.0f us, max %.0f us\n",
             i + 1, r.samples, r.medianUs, r.p99Us, r.maxUs);
      fflush(stdout);
      median.push_back(r.medianUs);
      p99.push_back(r.p99Us);
      max.push_back(r.maxUs);
    }
    Summary("median (us)", median, "%.0f");
    Summary("99th percentile (us)", p99, "%.0f");
    Summary("maximum (us)", max, "%.0f");
  }
  if (busyProcess) {
    busyProcess->Signal(SIGKILL);
    busyProcess->Wait();
  }
}

} // namespace

int main(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 60;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  std::string phases = argc > 3 ? argv[3] : "idle,started,quiet,latency,busy,log,stats,view";
  int shorter = std::min(seconds, 20);
  // benchsig.so lies next to this program.
  const std::string dir = ExecutableDirectory();

  printf("load average before: %s\n", LoadAverage().c_str());
  if (const char *binary = getenv("BENCH_LOAD_BINARY"))
    printf("program: %s\n", binary);
  auto has = [&phases](const char *p) { return ("," + phases + ",").find(std::string(",") + p + ",") != std::string::npos; };
  if (has("idle"))
    LoadPhase("idle mode", seconds, runs, false, "full,0x100,std,4");
  if (has("started"))
    LoadPhase("started mode", shorter, runs, true, "full,0x100,std,4");
  if (has("quiet"))
    LoadPhase("started mode", shorter, runs, true, nullptr);
  if (has("latency"))
    LatencyPhase(std::min(seconds, 10), runs, dir, false);
  if (has("busy"))
    LatencyPhase(std::min(seconds, 10), runs, dir, true);
  if (has("log"))
    LogPhase(seconds, runs);
  if (has("stats"))
    StatsPhase(seconds, runs);
  if (has("view"))
    ViewPhase(seconds, runs);
  printf("\nload average after: %s\n", LoadAverage().c_str());
  return 0;
}
