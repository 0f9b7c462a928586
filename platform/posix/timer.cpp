/*
 * POSIX sleeps, where fine timing needs no setup.
 */
#include "platform/timer.h"

#include <cerrno>
#include <ctime>

#include "platform/output.h"

void FineTimingBegin() {}

void FineTimingEnd() {}

void SleepUs(uint32_t microseconds) {
  OutFlush();
  timespec left{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000L};
  // On EINTR, left holds the remainder, slept next.
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}
