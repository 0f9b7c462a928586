#include "platform/thread.h"

#include <climits>
#include <pthread.h>

namespace {
// The reader thread runs the driver library's read entry point on this stack,
// and a driver may call deep into a vendor stack there. 1 MiB is what a
// Windows thread reserves by default, so a driver that works there works
// here; it costs address space, and memory only for the pages used.
constexpr size_t THREAD_STACK_BYTES = 1024 * 1024;

void *Trampoline(void *arg) {
  reinterpret_cast<void (*)()>(arg)();
  return nullptr;
}
} // namespace

bool ThreadStart(void (*fn)()) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return false;
  size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  size_t stack = THREAD_STACK_BYTES < minimum ? minimum : THREAD_STACK_BYTES;
  pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, Trampoline, reinterpret_cast<void *>(fn));
  pthread_attr_destroy(&attr);
  return rc == 0;
}
