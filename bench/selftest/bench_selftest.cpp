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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/stall_probe.h"
#include "tests/support/process.h"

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
  const char *binary =
      getenv("BENCH_SELFTEST_BINARY") ? getenv("BENCH_SELFTEST_BINARY") : ZORUDA2_BINARY;
  zoruda2_test::Process p({binary, "--selftest=" + std::to_string(seconds), "qzsim", "0", "2",
                           "255", "00", "14", "fa", modes, "255", "00", "14", "fa", modes},
                          zoruda2_test::Input::Null,
                          {"ZORUDA2_REGISTRY=/nonexistent/registry.reg"},
                          zoruda2_test::Milliseconds(1000 * (seconds + 60)));
  Result r;
  if (!p.Start())
    return r;
  zoruda2_test::Status status = p.Wait();
  const std::string &text = p.Output();
  r.load = LineAfter(text, "Selftest load: ");
  r.lost = LineAfter(text, "Selftest lost: ");
  r.verdict = LineAfter(text, "Selftest: PASS");
  if (r.verdict.empty())
    r.verdict = LineAfter(text, "Selftest: FAIL");
  size_t colon = r.load.rfind(": ");
  r.ok = status.ended && colon != std::string::npos &&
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
      // Both transmit FIFOs hold some 9 ms of the bus: a longer stall leaves
      // it idle.
      StallProbe probe(std::chrono::microseconds(9000));
      Result r = Run(seconds, modes);
      printf("  run %d: %s\n    %s\n    %s\n", i + 1, r.ok ? r.load.c_str() : "no load line",
             r.lost.c_str(), r.verdict.c_str());
      probe.Print("    ");
      shares.push_back(r.ok ? r.share : 0);
    }
    std::sort(shares.begin(), shares.end());
    printf("modes %s: median %.1f%%, worst %.1f%% of the bus's maximum frame rate\n",
           modes.c_str(), shares[shares.size() / 2], shares.front());
  }
  return 0;
}
