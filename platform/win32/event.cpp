// Events as Win32 auto-reset event objects: the handle is the HANDLE, and a
// driver library signals it with SetEvent.
#include "platform/event.h"

#include <windows.h>

namespace {
HANDLE AsHandle(EventHandle event) { return reinterpret_cast<HANDLE>(event); }
} // namespace

EventHandle EventCreate() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event != nullptr ? reinterpret_cast<EventHandle>(event) : NO_EVENT;
}

// No flush here: the reader thread waits here and must never wait for the
// console.
bool EventWait(EventHandle event, uint32_t timeoutMs) {
  return WaitForSingleObject(AsHandle(event), timeoutMs) == WAIT_OBJECT_0;
}

void EventSet(EventHandle event) { SetEvent(AsHandle(event)); }

void EventClose(EventHandle event) {
  if (event != NO_EVENT)
    CloseHandle(AsHandle(event));
}
