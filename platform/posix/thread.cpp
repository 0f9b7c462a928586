#include "platform/thread.h"

#include <pthread.h>

namespace {
// The reader thread runs the driver library's read entry point on this stack,
// and a driver may call deep into a vendor stack there. 8 MiB, Linux's usual
// main-thread stack, leaves well over the 1 MiB a Windows thread reserves by
// default even where a runtime keeps much thread-local storage on the same
// stack (a sanitizer's, near 800 KiB). It costs address space, and memory
// only for the pages used.
constexpr size_t THREAD_STACK_BYTES = 8 * 1024 * 1024;

void *Trampoline(void *arg) {
  reinterpret_cast<void (*)()>(arg)();
  return nullptr;
}
} // namespace

bool ThreadStart(void (*fn)()) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return false;
  pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, Trampoline, reinterpret_cast<void *>(fn));
  pthread_attr_destroy(&attr);
  return rc == 0;
}
