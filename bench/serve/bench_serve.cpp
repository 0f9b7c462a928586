// The socketcand server core's costs, in this process, with its clients in
// child processes. Prints figures and asserts nothing.
//
//   bench_serve [seconds [runs [phase,...]]]      defaults: 10 5 cpu,latency
//
//   cpu      a full bus on both channels (23,500 frames a second, frames of
//            8 bytes, alternating channels), fed as the program's drain
//            passes feed it (every millisecond what came meanwhile); each
//            run twice, in turns: without clients, and with two raw-mode
//            clients (one per channel) that read as fast as they can. The
//            process's CPU (main and server thread) of each, the difference
//            in % of one core, and the frames the clients lost: gaps in the
//            counter they read, and the server's own count.
//   latency  200 frames a second on channel 0 to one raw-mode client, each
//            carrying the monotonic time it was handed to the server: the
//            time until the client has it, p50, p99 and the longest.
//
// Each phase ends with the median and the worst run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/common/stall_probe.h"
#include "console/serve/serve.h"
#include "console/tx/transmit.h"
#include "platform/event.h"
#include "receive/queue.h"

namespace {

constexpr double FULL_BUS_FPS = 23500;
constexpr double LATENCY_FPS = 200;

int64_t MonotonicUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- a client in a child process ----

struct ClientReport {
  uint64_t frames;
  uint64_t gaps;      // frames missing between two it got
  uint64_t last;      // the last counter it got
  uint64_t latencies; // how many of the below it measured
  int64_t latencyUs[4096];
};

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
    _exit(3);
  return fd;
}

void ReadExactly(int fd, const char *text) {
  size_t n = strlen(text);
  std::string got;
  char c;
  while (got.size() < n && read(fd, &c, 1) == 1)
    got += c;
  if (got != text)
    _exit(4);
}

// Reads "< frame ID SECS.USECS DATA >" messages until the connection ends:
// DATA is a 64-bit counter (cpu) or a send time (latency), big-endian hex.
void Client(int portPipe, int reportPipe, const char *bus, int step, bool latency) {
  uint16_t port;
  if (read(portPipe, &port, sizeof port) != sizeof port)
    _exit(2);
  int fd = Connect(port);
  ReadExactly(fd, "< hi >");
  std::string open = std::string("< open ") + bus + " >";
  write(fd, open.data(), open.size());
  ReadExactly(fd, "< ok >");
  write(fd, "< rawmode >", 11);
  ReadExactly(fd, "< ok >");
  static ClientReport report;
  report = ClientReport{};
  static char buffer[1 << 20];
  std::string pending;
  bool first = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    int64_t now = MonotonicUs();
    pending.append(buffer, static_cast<size_t>(n));
    size_t at = 0;
    for (;;) {
      size_t end = pending.find('>', at);
      if (end == std::string::npos)
        break;
      size_t data = pending.rfind(' ', end - 2);
      uint64_t value = strtoull(pending.c_str() + data + 1, nullptr, 16);
      if (latency) {
        if (report.latencies < 4096)
          report.latencyUs[report.latencies++] = now - static_cast<int64_t>(value);
      } else if (!first) {
        uint64_t expected = report.last + static_cast<uint64_t>(step);
        if (value > expected)
          report.gaps += (value - expected) / static_cast<uint64_t>(step);
      }
      first = false;
      report.last = value;
      ++report.frames;
      at = end + 1;
    }
    pending.erase(0, at);
  }
  write(reportPipe, &report, sizeof report);
  _exit(0);
}

struct Child {
  pid_t pid;
  int portPipe;   // ours to write
  int reportPipe; // ours to read
};

Child StartClient(const char *bus, int step, bool latency) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0)
    exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    Client(toChild[0], fromChild[1], bus, step, latency);
  }
  close(toChild[0]);
  close(fromChild[1]);
  return Child{pid, toChild[1], fromChild[0]};
}

ClientReport FinishClient(const Child &c) {
  ClientReport report{};
  size_t got = 0;
  char *p = reinterpret_cast<char *>(&report);
  while (got < sizeof report) {
    ssize_t n = read(c.reportPipe, p + got, sizeof report - got);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  waitpid(c.pid, nullptr, 0);
  close(c.portPipe);
  close(c.reportPipe);
  return report;
}

const ServeActions NO_ACTIONS = {};

bool Start() {
  ServeConfig config;
  config.port = 0;
  strcpy(config.buses.names[0], "can0");
  strcpy(config.buses.names[1], "can1");
  config.buses.count = 2;
  char reason[SOCKET_REASON_SIZE];
  if (!ServeStart(&config, reason)) {
    fprintf(stderr, "bench_serve: %s\n", reason);
    return false;
  }
  return true;
}

TextFrame Frame(uint64_t value) {
  TextFrame f{};
  f.canId = 0x100;
  f.len = 8;
  for (int b = 0; b < 8; ++b)
    f.data[b] = static_cast<uint8_t>(value >> (8 * (7 - b)));
  return f;
}

// Feeds `fps` frames a second for `seconds`, a pass every millisecond, frame
// i on channel i % channels carrying i (or the time it is fed).
uint64_t Feed(double fps, double seconds, unsigned channels, bool stampTime) {
  int64_t start = TxNowUs();
  int64_t end = start + static_cast<int64_t>(seconds * 1e6);
  uint64_t fed = 0;
  for (int64_t now = start; now < end; now = TxNowUs()) {
    uint64_t due = static_cast<uint64_t>(static_cast<double>(now - start) * fps / 1e6);
    for (; fed < due; ++fed) {
      TextFrame f = Frame(stampTime ? static_cast<uint64_t>(MonotonicUs()) : fed);
      ServeFrame(static_cast<uint8_t>(fed % channels), &f, 1734000000, 0);
    }
    int64_t serverDue = ServePoll(&NO_ACTIONS);
    // The next pass when the next frame is due, at least a millisecond on,
    // or when the server is due (a wake-up put off) if that is sooner.
    int64_t next = start + static_cast<int64_t>(static_cast<double>(fed + 1) * 1e6 / fps);
    int64_t waitMs = std::max<int64_t>(1, (next - TxNowUs() + 999) / 1000);
    if (serverDue != INT64_MAX)
      waitMs = std::min<int64_t>(waitMs, (serverDue + 999) / 1000);
    EventWait(ConsumerEvent(), static_cast<uint32_t>(waitMs));
  }
  return fed;
}

// Waits until every client has a bus in raw mode and the frames go.
void WaitForClients(unsigned count) {
  int64_t end = TxNowUs() + 10000000;
  for (;;) {
    ServePoll(&NO_ACTIONS);
    ServeCounts counts;
    ServeGetCounts(&counts);
    unsigned raw = 0;
    for (const ServeClientCounts &c : counts.client)
      raw += c.connected && c.mode == SERVE_RAW;
    if (raw == count || TxNowUs() > end)
      break;
    EventWait(ConsumerEvent(), 1);
  }
  int64_t go = TxNowUs() + SERVE_FRAMES_AFTER_OK_US + 10000;
  while (TxNowUs() < go) {
    ServePoll(&NO_ACTIONS);
    EventWait(ConsumerEvent(), 1);
  }
}

struct CpuRun {
  double without, with; // % of one core
  double mainWith;      // of which the main thread's
  uint64_t lostAtClients, lostCounted, frames;
};

// The clients are forked first, while this process has no other thread.
CpuRun RunCpu(double seconds) {
  CpuRun r{};
  Child a = StartClient("can0", 2, false);
  Child b = StartClient("can1", 2, false);
  StallProbe probe(std::chrono::microseconds(5000));
  {
    if (!Start())
      exit(1);
    double cpu = CpuSeconds();
    Feed(FULL_BUS_FPS, seconds, 2, false);
    r.without = (CpuSeconds() - cpu) / seconds * 100;
    ServeStop(&NO_ACTIONS);
  }
  if (!Start())
    exit(1);
  uint16_t port = ServePort();
  write(a.portPipe, &port, sizeof port);
  write(b.portPipe, &port, sizeof port);
  WaitForClients(2);
  double cpu = CpuSeconds(), mainCpu = ThreadCpuSeconds();
  uint64_t fed = Feed(FULL_BUS_FPS, seconds, 2, false);
  r.with = (CpuSeconds() - cpu) / seconds * 100;
  r.mainWith = (ThreadCpuSeconds() - mainCpu) / seconds * 100;
  // What is still buffered goes before the end.
  int64_t drain = TxNowUs() + 2000000;
  while (TxNowUs() < drain) {
    ServePoll(&NO_ACTIONS);
    EventWait(ConsumerEvent(), 10);
  }
  ServeCounts counts;
  ServeGetCounts(&counts);
  r.lostCounted = counts.lost;
  ServeStop(&NO_ACTIONS);
  ClientReport ra = FinishClient(a), rb = FinishClient(b);
  // Gaps between frames, and frames missing after the last one each got.
  uint64_t lastA = fed >= 2 ? (fed - 1) - ((fed - 1) % 2) : 0;
  uint64_t lastB = fed >= 2 ? (fed - 1) - (fed % 2) : 0;
  r.lostAtClients = ra.gaps + rb.gaps + (lastA - std::min(lastA, ra.last)) / 2 +
                    (lastB - std::min(lastB, rb.last)) / 2;
  r.frames = ra.frames + rb.frames;
  probe.Print("    ");
  return r;
}

struct LatencyRun {
  int64_t p50, p99, most;
  uint64_t frames;
};

LatencyRun RunLatency(double seconds) {
  Child c = StartClient("can0", 1, true);
  StallProbe probe(std::chrono::microseconds(1000));
  if (!Start())
    exit(1);
  uint16_t port = ServePort();
  write(c.portPipe, &port, sizeof port);
  WaitForClients(1);
  Feed(LATENCY_FPS, seconds, 1, true);
  ServeStop(&NO_ACTIONS);
  static ClientReport report;
  report = FinishClient(c);
  std::vector<int64_t> l(report.latencyUs, report.latencyUs + report.latencies);
  std::sort(l.begin(), l.end());
  LatencyRun r{};
  r.frames = l.size();
  if (!l.empty()) {
    r.p50 = l[l.size() / 2];
    r.p99 = l[std::min(l.size() - 1, l.size() * 99 / 100)];
    r.most = l.back();
  }
  probe.Print("    ");
  return r;
}

template <typename T> T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10;
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  std::string phases = argc > 3 ? argv[3] : "cpu,latency";
  QueueEventsInit();
  if (phases.find("cpu") != std::string::npos) {
    printf("cpu: %.0f frames/s on two channels for %.1f s, without and with two raw-mode "
           "clients\n",
           FULL_BUS_FPS, seconds);
    std::vector<double> delta;
    std::vector<uint64_t> lost;
    for (int i = 0; i < runs; ++i) {
      CpuRun r = RunCpu(seconds);
      delta.push_back(r.with - r.without);
      lost.push_back(r.lostAtClients + r.lostCounted);
      printf("  run %d: CPU without %.2f %%, with %.2f %% (main thread %.2f %%), served "
             "%.2f %% of a core; frames at the clients %" PRIu64 ", lost %" PRIu64
             " (server's count %" PRIu64 ")\n",
             i + 1, r.without, r.with, r.mainWith, r.with - r.without, r.frames, r.lostAtClients,
             r.lostCounted);
    }
    printf("cpu: serving two clients costs %.2f %% of a core (median), %.2f %% (worst); "
           "frames lost: median %" PRIu64 ", worst %" PRIu64 "\n",
           Median(delta), *std::max_element(delta.begin(), delta.end()), Median(lost),
           *std::max_element(lost.begin(), lost.end()));
  }
  if (phases.find("latency") != std::string::npos) {
    printf("latency: %.0f frames/s to one raw-mode client for %.1f s\n", LATENCY_FPS, seconds);
    std::vector<int64_t> p99;
    for (int i = 0; i < runs; ++i) {
      LatencyRun r = RunLatency(seconds);
      p99.push_back(r.p99);
      printf("  run %d: %" PRIu64 " frames, p50 %.3f ms, p99 %.3f ms, longest %.3f ms\n", i + 1,
             r.frames, r.p50 / 1000.0, r.p99 / 1000.0, r.most / 1000.0);
    }
    printf("latency: p99 %.3f ms (median of runs), %.3f ms (worst)\n", Median(p99) / 1000.0,
           *std::max_element(p99.begin(), p99.end()) / 1000.0);
  }
  return 0;
}
