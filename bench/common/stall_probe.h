// How long the machine held the benchmark's processes off the processor while
// a run went on. A thread sleeps 1 ms at a time and counts each wake-up that
// came more than a threshold late. On a shared or virtual machine the whole
// host can stop for tens of milliseconds; the program measured stops with it,
// and a bus it leaves idle for that long is the machine's doing, not the
// program's. Printed beside a run's figures, it tells the two apart.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

class StallProbe {
public:
  // Stalls longer than threshold count: about the time the interface's
  // transmit FIFO holds, below which a stall costs the bus nothing.
  explicit StallProbe(std::chrono::microseconds threshold) : threshold_(threshold) {
    start_ = Clock::now();
    thread_ = std::thread([this] { Watch(); });
  }
  ~StallProbe() { Stop(); }

  void Stop() {
    if (!thread_.joinable())
      return;
    stop_ = true;
    thread_.join();
    seconds_ = std::chrono::duration<double>(Clock::now() - start_).count();
  }

  // One line: "machine: N stalls over T ms, the longest X ms, Y ms in all (Z% of the run)".
  void Print(const char *indent) {
    Stop();
    printf("%smachine: %u stalls over %.0f ms, the longest %.1f ms, %.0f ms in all (%.2f%% of the run)\n",
           indent, count_, threshold_.count() / 1000.0, longest_ * 1000, total_ * 1000,
           seconds_ > 0 ? 100 * total_ / seconds_ : 0.0);
  }

private:
  using Clock = std::chrono::steady_clock;

  void Watch() {
    const auto nap = std::chrono::milliseconds(1);
    while (!stop_) {
      auto before = Clock::now();
      std::this_thread::sleep_for(nap);
      auto late = Clock::now() - before - nap;
      if (late > threshold_) {
        double s = std::chrono::duration<double>(late).count();
        ++count_;
        total_ += s;
        if (s > longest_)
          longest_ = s;
      }
    }
  }

  std::chrono::microseconds threshold_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  unsigned count_ = 0;
  double longest_ = 0, total_ = 0, seconds_ = 0;
};
