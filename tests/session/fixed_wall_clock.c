/* A test's wall clock that stands still: preloaded (LD_PRELOAD) into a
 * process, it makes the system's clock (CLOCK_REALTIME) read the
 * microseconds since 1970 in ZORUDA2_TEST_WALL_US, so that two processes
 * that take the same objects give them the same times. Every other clock,
 * and the system's clock without the variable, is left as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

int clock_gettime(clockid_t id, struct timespec *ts) {
  static int (*real)(clockid_t, struct timespec *);
  const char *fixed = id == CLOCK_REALTIME ? getenv("ZORUDA2_TEST_WALL_US") : NULL;
  if (fixed != NULL) {
    long long us = atoll(fixed);
    ts->tv_sec = (time_t)(us / 1000000);
    ts->tv_nsec = (long)(us % 1000000) * 1000;
    return 0;
  }
  if (real == NULL)
    real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
  return real(id, ts);
}
