/*
 * Sleeps for the given milliseconds, calling OutFlush first; nanosleep resumes with the remaining
 * time whenever a signal interrupts it.
 */
#include "platform/sleep.h"

#include <cerrno>
#include <ctime>

#include "platform/output.h"

void SleepMs(uint32_t milliseconds) {
  OutFlush();
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}
