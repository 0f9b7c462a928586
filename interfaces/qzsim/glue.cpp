// qzsim's glue: the bus clock, the timer thread that advances the bus in
// real time, and the driver core that the entry points use. Everything else
// is in qzsim.cpp and the parts it uses.
//
// The timer thread runs only while the interface is open: the open request
// starts it, the close request stops and joins it before it returns. While it
// runs the library is pinned (driver_api.h). A program that releases the
// library without a close request leaves the thread to the core's
// destructor, which closes as a close request does, on Linux; on Windows the
// pin keeps the library loaded, its thread running, until the process ends.
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "interfaces/driver_api.h"
#include "interfaces/qzsim/qzsim.h"

namespace qzsim {
namespace {

using Clock = std::chrono::steady_clock;

// The timer thread advances the bus at most this often; frames completed in
// between are delivered together, with the time stamps of the bus schedule.
constexpr int64_t TICK_NS = 5'000'000;
constexpr int64_t NEVER = INT64_MAX;

// Everything of the library, in one object: the core last, so that its
// destructor (a close) still finds the timer and the bus.
struct Glue {
  Bus bus;
  FaultInjector faults;
  Clock::time_point openedAt;  // the bus clock's 0
  std::thread timer;
  std::condition_variable cv;  // with the core's mutex
  bool stop = false;
  bool kicked = false;
  int64_t sleepingUntil = NEVER;

  DriverCore core{OPS};
};

Glue g;

void RunTimer() {
  std::unique_lock<std::mutex> lock(g.core.Mutex());
  auto woken = [] { return g.stop || g.kicked; };
  while (!g.stop) {
    int64_t now = Now();
    AdvanceBus(g.core, g.bus, now);
    g.core.SignalIfNeeded();
    int64_t next;
    if (!g.bus.NextEnd(&next)) {
      g.sleepingUntil = NEVER;
      g.cv.wait(lock, woken);
    } else {
      g.sleepingUntil = std::max(next, now + TICK_NS);
      g.cv.wait_until(lock, g.openedAt + std::chrono::nanoseconds(g.sleepingUntil), woken);
    }
    g.kicked = false;
  }
}

}  // namespace

Bus &SimBus() { return g.bus; }

FaultInjector &SimFaults() { return g.faults; }

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g.openedAt).count();
}

bool StartBusTimer() {
  g.openedAt = Clock::now();
  g.stop = false;
  g.kicked = false;
  g.sleepingUntil = NEVER;
  DriverLibraryPin();
  try {
    g.timer = std::thread(RunTimer);
  } catch (const std::system_error &) {
    DriverLibraryUnpin();
    return false;
  }
  return true;
}

void StopBusTimer() {
  {
    std::lock_guard<std::mutex> lock(g.core.Mutex());
    g.stop = true;
    g.cv.notify_all();
  }
  if (g.timer.joinable()) {
    g.timer.join();
    DriverLibraryUnpin();
  }
}

void KickTimerIfDue(int64_t now) {
  int64_t next;
  if (g.bus.NextEnd(&next) && std::max(next, now + TICK_NS) < g.sleepingUntil) {
    g.kicked = true;
    g.cv.notify_all();
  }
}

}  // namespace qzsim

DriverCore &ThisDriver() { return qzsim::g.core; }
