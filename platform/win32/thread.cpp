#include "platform/thread.h"

#include <process.h>

namespace {
// Windows takes a thread's stack size as its initial commit and reserves the
// executable's default (platform/win32/CMakeLists.txt: 2 MiB) whenever the
// request is smaller: 4096 bytes commits one page and keeps that reserve.
constexpr unsigned THREAD_STACK_BYTES = 4096;

void __cdecl Trampoline(void *arg) { reinterpret_cast<void (*)()>(arg)(); }
} // namespace

// _beginthread closes the thread's handle itself when the thread ends.
bool ThreadStart(void (*fn)()) {
  return _beginthread(Trampoline, THREAD_STACK_BYTES, reinterpret_cast<void *>(fn)) !=
         static_cast<uintptr_t>(-1);
}
