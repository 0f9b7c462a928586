// qzsim's glue: the entry points, the lock around the interface, the bus
// clock, the timer thread that advances the bus in real time, and the
// program's event. Everything else is in qzsim.cpp and the parts it uses.
//
// The timer thread runs only while the interface is open: the open request
// starts it, the close request stops and joins it before it returns. While it
// runs the library is pinned (driver_api.h). A program that releases the
// library without a close request leaves the thread to the library's
// destructor, which stops and joins it on Linux; on Windows the pin keeps
// the library loaded, its thread running, until the process ends.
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

struct Glue {
  std::mutex requests;  // one request at a time, the join of a close included
  std::mutex mu;        // the interface, the event, the timer's state
  Interface qz;

  Clock::time_point openedAt;  // the bus clock's 0
  std::thread timer;
  std::condition_variable cv;
  bool stop = false;
  bool kicked = false;
  int64_t sleepingUntil = NEVER;

  DriverEventRegistration event;

  ~Glue();
};

Glue g;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g.openedAt).count();
}

// Signals the program's event when objects became waiting where none were.
void SignalIfNeeded() {
  if (g.qz.rx.TakeBecameWaiting())
    DriverEventSignal(g.event.event);
}

void RunTimer() {
  std::unique_lock<std::mutex> lock(g.mu);
  auto woken = [] { return g.stop || g.kicked; };
  while (!g.stop) {
    int64_t now = Now();
    AdvanceBus(g.qz, now);
    SignalIfNeeded();
    int64_t next;
    if (!g.qz.bus.NextEnd(&next)) {
      g.sleepingUntil = NEVER;
      g.cv.wait(lock, woken);
    } else {
      g.sleepingUntil = std::max(next, now + TICK_NS);
      g.cv.wait_until(lock, g.openedAt + std::chrono::nanoseconds(g.sleepingUntil), woken);
    }
    g.kicked = false;
  }
}

// Wakes the timer thread when a request has given the bus work that is due
// before the thread would look again.
void KickTimerIfDue(int64_t now) {
  int64_t next;
  if (g.qz.open && g.qz.bus.NextEnd(&next) && std::max(next, now + TICK_NS) < g.sleepingUntil) {
    g.kicked = true;
    g.cv.notify_all();
  }
}

void JoinStoppedTimer() {
  if (g.timer.joinable()) {
    g.timer.join();
    DriverLibraryUnpin();
  }
}

Glue::~Glue() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    cv.notify_all();
  }
  JoinStoppedTimer();
  DriverEventForget(&event);
}

}  // namespace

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
  g.stop = true;
  g.cv.notify_all();
}

void ForgetEvent() { DriverEventForget(&g.event); }

}  // namespace qzsim

using qzsim::g;

QZ_ENTRY(uint32_t) QZSETEVENT(intptr_t handle) {
  std::lock_guard<std::mutex> lock(g.mu);
  uint32_t status = DriverEventRegister(&g.event, handle);
  if (status == QZ_OK && g.qz.rx.Count() > 0)
    DriverEventSignal(g.event.event);
  return status;
}

QZ_ENTRY(uint32_t) QZWROBJECT(const uint8_t *object) {
  std::lock_guard<std::mutex> one(g.requests);
  uint32_t status;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    int64_t now = qzsim::Now();
    status = qzsim::WriteRequest(g.qz, object, now);
    qzsim::SignalIfNeeded();
    qzsim::KickTimerIfDue(now);
  }
  if (g.stop)  // a close request: the thread ends without the lock
    qzsim::JoinStoppedTimer();
  return status;
}

QZ_ENTRY(uint32_t) QZRDOBJECT(uint8_t *buffer) {
  std::lock_guard<std::mutex> lock(g.mu);
  uint32_t status = qzsim::ReadObject(g.qz, buffer);
  qzsim::SignalIfNeeded();
  return status;
}
