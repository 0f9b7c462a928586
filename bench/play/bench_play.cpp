// Playback benchmark. Writes a log whose frames follow each other as closely
// as a 1 Mbit/s bus carries them (each time stamp one frame length, in bits
// at 1 us a bit, after the one before), plays it with
// "zoruda2 --batch --play" on qzsim, and reads from the received frames' time
// stamps how many frames a second the bus carried, against the most it can
// carry for those frames. It prints figures and asserts nothing.
//
//   bench_play [seconds [runs [phase,...]]]     defaults: 10 3 one,both
//
//   one    every frame on channel 0
//   both   the frames alternate between channels 0 and 1 (two senders on
//          the one bus)
//
// Each run prints its figures; each phase ends with the median and the worst
// run. BENCH_PLAY_BINARY names another build's zoruda2 to measure.
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/stall_probe.h"
#include "interfaces/qzsim/can_frame.h"

namespace {

std::string TempPath(const std::string &name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// The frames of the log: standard identifiers 0x100..0x1FF, 8 data bytes
// carrying a counter, so that the stuff bits vary from frame to frame.
CanFrame Frame(uint64_t i) {
  CanFrame f{};
  f.id = 0x100 + static_cast<uint32_t>(i % 256);
  f.dlc = 8;
  for (int b = 0; b < 8; ++b)
    f.data[b] = static_cast<uint8_t>(i >> (8 * (b % 4)));
  return f;
}

// Writes the log; returns its length in microseconds (first to last frame).
uint64_t WriteLog(const std::string &path, uint64_t frames, bool both) {
  std::ofstream out(path);
  uint64_t t = 0;
  uint64_t start = 1734000000ull * 1000000u;
  for (uint64_t i = 0; i < frames; ++i) {
    CanFrame f = Frame(i);
    uint64_t at = start + t;
    char line[96];
    int n = snprintf(line, sizeof line, "(%" PRIu64 ".%06" PRIu64 ") %s %03X#", at / 1000000,
                     at % 1000000, both && (i % 2) ? "can1" : "can0", f.id);
    for (int b = 0; b < 8; ++b)
      n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", f.data[b]);
    out << line << '\n';
    if (i + 1 < frames)
      t += qzsim::FrameBits(f); // 1 Mbit/s: one bit per microsecond
  }
  return t;
}

struct Result {
  bool ok = false;
  double ratio = 0;      // frames per second carried / the bus's maximum
  double fps = 0;
  uint64_t frames = 0;   // received frames seen
  std::string playLine;  // the program's "Play done" line
};

// Runs the program; its output goes to a file, read back afterwards.
Result Run(const std::string &log, uint64_t frames, uint64_t lengthUs) {
  std::string outPath = TempPath("bench_play.out");
  const char *binary = getenv("BENCH_PLAY_BINARY") ? getenv("BENCH_PLAY_BINARY") : ZORUDA2_BINARY;
  // Auto bus-on and time stamps, no confirmations: every frame shows once,
  // as received on the other channel.
  std::vector<std::string> args = {binary, "--batch", "--play", log, "qzsim", "0", "2", "255",
                                   "00", "14", "fa", "0101", "255", "00", "14", "fa", "0101"};
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    setenv("ZORUDA2_REGISTRY", "/nonexistent/registry.reg", 1);
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  std::ifstream in(outPath);
  std::string line;
  uint64_t first = 0, last = 0;
  while (std::getline(in, line)) {
    if (line.rfind("RX", 0) == 0) {
      size_t at = line.rfind("Time:");
      if (at == std::string::npos)
        continue;
      uint64_t stamp = strtoull(line.c_str() + at + 5, nullptr, 10);
      if (r.frames == 0)
        first = stamp;
      last = stamp;
      ++r.frames;
    } else if (line.rfind("Play ", 0) == 0 && line.find("frames on") != std::string::npos) {
      r.playLine = line;
    }
  }
  std::filesystem::remove(outPath);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || r.frames != frames || last <= first)
    return r;
  // Time stamps in 100 us; the span of the received frames holds frames - 1
  // frame lengths after the first frame's end.
  double carried = (r.frames - 1) / ((last - first) * 1e-4);
  double maximum = (frames - 1) / (lengthUs * 1e-6);
  r.fps = carried;
  r.ratio = carried / maximum;
  r.ok = true;
  return r;
}

} // namespace

int main(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 10;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  std::string phases = argc > 3 ? argv[3] : "one,both";
  if (seconds <= 0 || runs <= 0) {
    fprintf(stderr, "usage: bench_play [seconds [runs [one,both]]]\n");
    return 2;
  }
  std::stringstream list(phases);
  std::string phase;
  while (std::getline(list, phase, ',')) {
    if (phase != "one" && phase != "both") {
      fprintf(stderr, "bench_play: no phase %s\n", phase.c_str());
      return 2;
    }
    bool both = phase == "both";
    // About 8,000 frames a second fill the bus.
    uint64_t frames = static_cast<uint64_t>(seconds) * 8000;
    std::string log = TempPath("bench_play.log");
    uint64_t lengthUs = WriteLog(log, frames, both);
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    printf("phase %s: %" PRIu64 " frames in %.3f s, at most %.1f frames/s (load average %s)\n",
           phase.c_str(), frames, lengthUs / 1e6, (frames - 1) / (lengthUs * 1e-6),
           load.substr(0, load.find(' ')).c_str());
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
      // The frames follow each other without slack: a stall longer than a
      // frame or two leaves the bus idle for good.
      StallProbe probe(std::chrono::microseconds(1000));
      Result r = Run(log, frames, lengthUs);
      if (!r.ok) {
        printf("  run %d: failed (%" PRIu64 " frames received) %s\n", i + 1, r.frames,
               r.playLine.c_str());
        ratios.push_back(0);
        continue;
      }
      printf("  run %d: %.1f frames/s, %.2f%% of the maximum\n    %s\n", i + 1, r.fps,
             100 * r.ratio, r.playLine.c_str());
      probe.Print("    ");
      ratios.push_back(r.ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    printf("phase %s: median %.2f%%, worst %.2f%% of the bus's maximum frame rate\n",
           phase.c_str(), 100 * ratios[ratios.size() / 2], 100 * ratios.front());
    std::filesystem::remove(log);
  }
  return 0;
}
