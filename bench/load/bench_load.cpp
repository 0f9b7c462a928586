// Runs zoruda2 on qzsim with the simulated remote node sending at the full
// rate of a 1 Mbit/s bus, both channels bus-on by auto bus-on, the program
// idle and its output going to a file. Prints frames received per second,
// frames lost (gaps in the sequence counter, overflow reports) and the
// process's CPU time per second of wall time.
//
//   bench_load [seconds] [output file]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>

namespace {

// 1 Mbit/s at the simulated controller's 16 MHz clock: BRP 1, TSEG1 5, TSEG2 2.
// Modes 0101: auto bus-on and time stamps (100 us), which tell start-up
// losses from later ones.
const char *const ARGS[] = {"zoruda2", "qzsim", "0", "2", "255", "00", "14", "fa", "0101",
                            "255", "00", "14", "fa", "0101", nullptr};

// The start-up sequence drains the queue only at its end, about a second after
// the channels went bus-on: frames lost in that window are counted apart.
constexpr uint32_t START_UP_WINDOW = 20000; // time-stamp units of 100 us

struct ChannelCount {
  uint64_t frames = 0;
  uint64_t lost = 0;        // after the start-up window
  uint64_t lostStartUp = 0; // in it
  bool seen = false;
  uint32_t last = 0;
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

} // namespace

int main(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 30;
  std::string outPath = argc > 2 ? argv[2] : "bench_load.out";

  int keys[2];
  if (pipe(keys) != 0)
    return 1;
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    perror(outPath.c_str());
    return 1;
  }
  setenv("QZSIM_TRAFFIC", "full,0x100,std,4", 1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(keys[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(keys[0]);
    close(keys[1]);
    close(out);
    execv(ZORUDA2_BINARY, const_cast<char *const *>(ARGS));
    _exit(127);
  }
  close(keys[0]);
  close(out);

  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // x ends the command loop, q the program.
  if (write(keys[1], "xq", 2) != 2)
    perror("write");
  close(keys[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;

  ChannelCount channels[2];
  uint64_t queueOverflows = 0, receiverOverflows = 0;
  bool firstSeen = false;
  uint32_t firstTime = 0;
  std::ifstream in(outPath);
  for (std::string line; std::getline(in, line);) {
    int ch;
    uint32_t counter, time;
    if (ParseRx(line, &ch, &counter, &time) && ch >= 0 && ch < 2) {
      if (!firstSeen) {
        firstSeen = true;
        firstTime = time;
      }
      ChannelCount &c = channels[ch];
      if (c.seen && counter != c.last + 1)
        (time - firstTime < START_UP_WINDOW ? c.lostStartUp : c.lost) += counter - c.last - 1;
      c.seen = true;
      c.last = counter;
      ++c.frames;
    } else if (line.find("application buffer overflow") != std::string::npos) {
      ++queueOverflows;
    } else if (line.find("CanL2ChipReceiverOverFlow") != std::string::npos) {
      ++receiverOverflows;
    }
  }

  printf("run: %.1f s wall, exit status %d\n", wall, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  for (int ch = 0; ch < 2; ++ch)
    printf("channel %d: %" PRIu64 " frames, %.0f frames/s; lost (counter gaps): %" PRIu64
           " after start-up, %" PRIu64 " in its first 2 s\n",
           ch, channels[ch].frames, channels[ch].frames / wall, channels[ch].lost,
           channels[ch].lostStartUp);
  printf("overflow reports: %" PRIu64 " queue, %" PRIu64 " receiver\n", queueOverflows,
         receiverOverflows);
  printf("CPU: %.2f s in %.1f s = %.2f%% of one core\n", cpu, wall, 100.0 * cpu / wall);
  return 0;
}
