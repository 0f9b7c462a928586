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
//
//   bench_load [seconds [runs [phase,...]]]     defaults: 60 3 idle,started,quiet,latency,busy,log
//
// The idle and log phases run the given seconds; the others at most 20 s. With
// BENCH_LOAD_BINARY set, that program is run instead of the built-in code (to
// compare with another build); the high-water mark is then not known.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/run_loop.h"
#include "receive/queue.h"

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

struct Child {
  pid_t pid = -1;
  int keys = -1;  // write end of its standard input
  int out = -1;   // read end of its standard output (when not a file)
  int stats = -1; // read end: the queue's high-water mark at its end
};

// Starts the program with the arguments and environment; its output goes to
// outPath, or to a pipe when outPath is empty.
Child Spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &outPath) {
  Child c;
  int in[2], out[2] = {-1, -1}, stats[2];
  if (pipe(in) != 0 || pipe(stats) != 0 || (outPath.empty() && pipe(out) != 0))
    exit(1);
  int file = outPath.empty() ? out[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(file, STDOUT_FILENO);
    close(in[1]);
    close(stats[0]);
    if (out[0] >= 0)
      close(out[0]);
    for (const std::string &e : env) { // "NAME=" removes NAME
      if (e.back() == '=')
        unsetenv(e.substr(0, e.size() - 1).c_str());
      else
        putenv(strdup(e.c_str()));
    }
    std::vector<const char *> argv;
    for (const std::string &a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (const char *binary = getenv("BENCH_LOAD_BINARY")) {
      execv(binary, const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    int status = ZoRuda2Main(static_cast<int>(args.size()), argv.data());
    uint16_t high = QueueHighWater();
    if (write(stats[1], &high, sizeof high) != sizeof high)
      perror("stats");
    exit(status);
  }
  close(in[0]);
  close(stats[1]);
  close(file);
  c.keys = in[1];
  c.stats = stats[0];
  c.out = out[0];
  return c;
}

void Keys(const Child &c, const char *keys) {
  if (write(c.keys, keys, strlen(keys)) < 0)
    perror("keys");
}

// CPU seconds of the process so far, all its threads.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos)
    return 0;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  unsigned long utime = 0, stime = 0;
  const char *p = text.c_str() + close + 2;
  for (int field = 3; field < 14; ++field)
    p = strchr(p, ' ') + 1;
  sscanf(p, "%lu %lu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Ended {
  int status = -1;
  int highWater = -1; // -1: not known
};

Ended Finish(Child &c) {
  Keys(c, "xq");
  close(c.keys);
  Ended e;
  if (c.out >= 0) { // read the rest, so that the program can end
    char buffer[65536];
    while (read(c.out, buffer, sizeof buffer) > 0) {
    }
    close(c.out);
  }
  int status = 0;
  waitpid(c.pid, &status, 0);
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  uint16_t high;
  if (read(c.stats, &high, sizeof high) == sizeof high)
    e.highWater = high;
  close(c.stats);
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
                const std::string &logPath = "") {
  std::vector<std::string> env = {"ZORUDA2_REGISTRY=/nonexistent.reg"};
  env.push_back(traffic ? std::string("QZSIM_TRAFFIC=") + traffic : "QZSIM_TRAFFIC=");
  std::vector<std::string> args = LOAD_ARGS;
  if (!logPath.empty())
    args.insert(args.begin() + 1, {"--log", logPath});
  Child c = Spawn(args, env, outPath);
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(SETTLE_S - 1));
  if (started)
    Keys(c, "4");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double cpu0 = CpuSeconds(c.pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_until(start + std::chrono::seconds(std::max(seconds, SETTLE_S + 1)));
  double cpu1 = CpuSeconds(c.pid);
  double measured = std::chrono::duration<double>(Clock::now() - t0).count();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Ended e = Finish(c);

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
  const std::string reg = TempPath("bench_load_latency.reg");
  std::ofstream(reg) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\"
                        "benchsig]\n\"Dll\"=\"" << libraryDir << "/benchsig.so\"\n";
  Child c = Spawn(LATENCY_ARGS, {"ZORUDA2_REGISTRY=" + reg}, "");
  std::string pending;
  std::vector<double> us;
  auto start = Clock::now();
  bool keySent = false;
  for (auto end = start + std::chrono::seconds(seconds); Clock::now() < end;) {
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char buffer[65536];
    ssize_t got = read(c.out, buffer, sizeof buffer);
    if (got <= 0)
      break;
    uint64_t now = NowNs();
    pending.append(buffer, static_cast<size_t>(got));
    if (!keySent && pending.find("press '4'") != std::string::npos) {
      keySent = true;
      if (started)
        Keys(c, "4");
    }
    bool settled = Clock::now() - start > std::chrono::seconds(3);
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      std::string line = pending.substr(0, nl);
      size_t len = line.find(" Len:8 ");
      if (line.compare(0, 3, "RX0") != 0 || len == std::string::npos || !settled)
        continue;
      uint64_t stamp = 0;
      for (int i = 0; i < 8; ++i)
        stamp |= static_cast<uint64_t>(strtoul(line.substr(len + 7 + 3 * i, 2).c_str(), nullptr, 16)) << (8 * i);
      us.push_back((now - stamp) / 1000.0);
    }
  }
  Finish(c);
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
                           TempPath("bench_load.log"));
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

// A process at the lowest priority that keeps one processor busy, as other
// work on the machine would: no processor then sleeps deeply, and a thread's
// wake-up costs what it costs on a machine in use rather than on an idle
// virtual machine, where waking a halted processor takes tens of microseconds.
pid_t StartBusyProcess() {
  pid_t pid = fork();
  if (pid == 0) {
    if (nice(19) == -1)
      perror("nice");
    std::atomic<uint64_t> spin{0};
    for (;;)
      spin.fetch_add(1, std::memory_order_relaxed);
  }
  return pid;
}

void LatencyPhase(int seconds, int runs, const std::string &libraryDir, bool busy) {
  pid_t busyProcess = busy ? StartBusyProcess() : -1;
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
  if (busyProcess > 0) {
    kill(busyProcess, SIGKILL);
    waitpid(busyProcess, nullptr, 0);
  }
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string text;
  std::getline(in, text);
  return text;
}

} // namespace

int main(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 60;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  std::string phases = argc > 3 ? argv[3] : "idle,started,quiet,latency,busy,log";
  int shorter = std::min(seconds, 20);
  // benchsig.so lies next to this program.
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : ".";
  dir = dir.substr(0, dir.rfind('/'));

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
  printf("\nload average after: %s\n", LoadAverage().c_str());
  return 0;
}
