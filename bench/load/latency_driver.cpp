// benchsig.so: a driver library for measuring the time from a driver's
// signal to the program's printed line. Once the first set-up request has
// been written it queues one received frame every BENCH_LATENCY_PERIOD_MS
// milliseconds (default 20) and signals the event at once; the frame's eight
// data bytes hold the CLOCK_MONOTONIC time of the signal in nanoseconds,
// little-endian. It answers the open, the interface and the device
// information minimally, and nothing else.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "interfaces/driver_api.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<std::vector<uint8_t>> g_queue;
DriverEvent g_event = NO_DRIVER_EVENT;
bool g_stop = false;
std::thread g_emitter;

void Queue(std::vector<uint8_t> object, bool signal) {
  object[0] = static_cast<uint8_t>(object.size());
  g_queue.push_back(std::move(object));
  if (signal)
    DriverEventSignal(g_event);
}

void Emit(int periodMs) {
  std::unique_lock<std::mutex> lock(g_mu);
  while (!g_cv.wait_for(lock, std::chrono::milliseconds(periodMs), [] { return g_stop; })) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    std::vector<uint8_t> frame = {0, 3, 25, 0, 0, 0x08, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
      frame.push_back(static_cast<uint8_t>(ns >> (8 * i)));
    Queue(frame, true);
  }
}

void Stop() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_stop = true;
  }
  g_cv.notify_all();
  if (g_emitter.joinable())
    g_emitter.join();
}

struct Unload {
  ~Unload() {
    Stop();
    DriverEventRelease(g_event);
  }
} g_unload;

} // namespace

QZ_ENTRY(uint32_t) QZSETEVENT(intptr_t event) {
  std::lock_guard<std::mutex> lock(g_mu);
  DriverEventRelease(g_event);
  g_event = DriverEventHold(event);
  if (!g_queue.empty())
    DriverEventSignal(g_event);
  return g_event != NO_DRIVER_EVENT ? 0 : 3;
}

QZ_ENTRY(uint32_t) QZWROBJECT(const uint8_t *object) {
  uint8_t gid = object[1], oid = object[2];
  if (gid == 0 && oid == 4) { // close
    Stop();
    std::lock_guard<std::mutex> lock(g_mu);
    g_queue.clear();
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  if (gid == 0 && oid == 2) {
    Queue({0, 0, 3, 0}, false);
  } else if ((gid == 0 && oid == 6) || (gid == 2 && oid == 2)) {
    std::vector<uint8_t> info(28, 0); // interface or device information, texts empty
    info[1] = gid;
    info[2] = static_cast<uint8_t>(oid + 1);
    Queue(info, false);
  } else if (gid == 3 && oid == 4 && !g_emitter.joinable()) {
    const char *period = getenv("BENCH_LATENCY_PERIOD_MS");
    int ms = period ? atoi(period) : 20;
    g_stop = false;
    g_emitter = std::thread(Emit, ms > 0 ? ms : 20);
  }
  return 0;
}

QZ_ENTRY(uint32_t) QZRDOBJECT(uint8_t *buffer) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_queue.empty())
    return 1;
  memcpy(buffer, g_queue.front().data(), g_queue.front().size());
  g_queue.pop_front();
  return 0;
}
