#include "platform/thread.h"

#include <climits>
#include <link.h>
#include <pthread.h>

namespace {
// The reader thread runs the driver library's read entry point on this stack,
// and a driver may call deep into a vendor stack there. 1 MiB is what a
// Windows thread reserves by default, so a driver that works there works
// here; it costs address space, and memory only for the pages used.
constexpr size_t THREAD_STACK_BYTES = 1024 * 1024;

// The C library carves each thread's static thread-local storage out of the
// top of its stack; with a runtime that keeps much there (a sanitizer's, near
// 800 KiB) little of the stack would be left. Counts what the loaded modules
// hold.
int AddThreadLocalBytes(dl_phdr_info *info, size_t, void *total) {
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_TLS)
      *static_cast<size_t *>(total) += info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align;
  return 0;
}

size_t ThreadLocalBytes() {
  size_t total = 0;
  dl_iterate_phdr(AddThreadLocalBytes, &total);
  return total;
}

void *Trampoline(void *arg) {
  reinterpret_cast<void (*)()>(arg)();
  return nullptr;
}
} // namespace

bool ThreadStart(void (*fn)()) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return false;
  // The thread's own 1 MiB, besides the thread-local storage and the C
  // library's bookkeeping that share its stack.
  size_t stack = THREAD_STACK_BYTES + ThreadLocalBytes() + static_cast<size_t>(PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, Trampoline, reinterpret_cast<void *>(fn));
  pthread_attr_destroy(&attr);
  return rc == 0;
}
