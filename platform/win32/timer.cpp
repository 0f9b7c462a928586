/*
 * Lets SleepUs wait less than a millisecond between FineTimingBegin and FineTimingEnd. The first
 * Begin sets the system timer period to 1 ms and makes a high-resolution waitable timer; the
 * matching last End undoes both, and nested pairs only move g_depth. Pending output is flushed
 * before each sleep.
 */
#include "platform/timer.h"

#include <windows.h>
#include <mmsystem.h>

#include "platform/output.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

unsigned g_depth;
bool g_periodSet;
// A high-resolution waitable timer (Windows 10 1803 on); null where the
// system has none: SleepUs then sleeps whole milliseconds.
HANDLE g_timer;

} // namespace

void FineTimingBegin() {
  if (g_depth++ > 0)
    return;
  g_periodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
  g_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                   TIMER_ALL_ACCESS);
}

void FineTimingEnd() {
  if (g_depth == 0 || --g_depth > 0)
    return;
  if (g_timer != nullptr)
    CloseHandle(g_timer);
  g_timer = nullptr;
  if (g_periodSet)
    timeEndPeriod(1);
  g_periodSet = false;
}

void SleepUs(uint32_t microseconds) {
  OutFlush();
  if (g_timer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(microseconds) * 10; // relative, in 100 ns
    if (SetWaitableTimer(g_timer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(g_timer, INFINITE) == WAIT_OBJECT_0)
      return;
  }
  // Nearest millisecond: 1499 µs sleeps 1 ms, 400 µs gives Sleep(0).
  Sleep((microseconds + 500) / 1000);
}
