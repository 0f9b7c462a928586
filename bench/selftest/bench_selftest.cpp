// Self-test benchmark. Runs "zoruda2 --selftest=SECONDS" on qzsim, both
// channels at 1 Mbit/s, and reads its summary: the load phase's frames per
// second against the most the bus carries of those frames (from the frames'
// time stamps where the modes give them), the frames lost, the verdict. It
// prints figures and asserts nothing.
//
//   bench_selftest [seconds [runs [modes,...]]]     defaults: 5 3 1111,1001
//
// Each modes value is a run's special modes for both channels (1111: every
// mode, confirmations and time stamps; 1001: no confirmations, so half the
// objects). Each run prints its figures; each one ends with the median and
// the worst run. BENCH_SELFTEST_BINARY names another build's zoruda2.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
  bool ok = false;           // the program ran and printed a load line
  double share = 0;          // percent of the bus's maximum frame rate
  std::string load, lost, verdict;
};

std::string LineAfter(const std::string &text, const std::string &head) {
  size_t at = text.find(head);
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

Result Run(int seconds, const std::string &modes) {
  std::string outPath = (std::filesystem::temp_directory_path() / "bench_selftest.out").string();
  const char *binary =
      getenv("BENCH_SELFTEST_BINARY") ? getenv("BENCH_SELFTEST_BINARY") : ZORUDA2_BINARY;
  std::vector<std::string> args = {binary, "--selftest=" + std::to_string(seconds), "qzsim",
                                   "0", "2", "255", "00", "14", "fa", modes, "255", "00", "14",
                                   "fa", modes};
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
  std::stringstream text;
  text << std::ifstream(outPath).rdbuf();
  std::filesystem::remove(outPath);
  Result r;
  r.load = LineAfter(text.str(), "Selftest load: ");
  r.lost = LineAfter(text.str(), "Selftest lost: ");
  r.verdict = LineAfter(text.str(), "Selftest: PASS");
  if (r.verdict.empty())
    r.verdict = LineAfter(text.str(), "Selftest: FAIL");
  size_t colon = r.load.rfind(": ");
  r.ok = WIFEXITED(status) && colon != std::string::npos &&
         sscanf(r.load.c_str() + colon + 2, "%lf%%", &r.share) == 1;
  return r;
}

} // namespace

int main(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 5;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  std::string modesList = argc > 3 ? argv[3] : "1111,1001";
  if (seconds <= 0 || runs <= 0) {
    fprintf(stderr, "usage: bench_selftest [seconds [runs [modes,...]]]\n");
    return 2;
  }
  std::stringstream list(modesList);
  std::string modes;
  while (std::getline(list, modes, ',')) {
    if (modes.size() != 4) {
      fprintf(stderr, "bench_selftest: modes are four characters, not %s\n", modes.c_str());
      return 2;
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    printf("modes %s: --selftest=%d on qzsim at 1 Mbit/s (load average %s)\n", modes.c_str(),
           seconds, load.substr(0, load.find(' ')).c_str());
    std::vector<double> shares;
    for (int i = 0; i < runs; ++i) {
      Result r = Run(seconds, modes);
      printf("  run %d: %s\n    %s\n    %s\n", i + 1, r.ok ? r.load.c_str() : "no load line",
             r.lost.c_str(), r.verdict.c_str());
      shares.push_back(r.ok ? r.share : 0);
    }
    std::sort(shares.begin(), shares.end());
    printf("modes %s: median %.1f%%, worst %.1f%% of the bus's maximum frame rate\n",
           modes.c_str(), shares[shares.size() / 2], shares.front());
  }
  return 0;
}
