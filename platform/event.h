// Events for the reader thread: auto-reset, created non-signalled. The handle
// is what a driver library is given to signal (QZSETEVENT); what it is on each
// platform is said in docs/driver-interface.md.
#pragma once
#include <cstdint>

// Wide enough for any platform's handle. NO_EVENT is never a valid handle:
// each platform maps its own failure value to it.
typedef intptr_t EventHandle;
constexpr EventHandle NO_EVENT = -1;

// Returns NO_EVENT when the event cannot be created.
EventHandle EventCreate();

// Waits until the event is signalled or the time-out passes. A wake-up by the
// event consumes the signal. Returns true when woken by the event. It does not
// flush the output: the reader thread waits here, and it must never wait for
// the console.
bool EventWait(EventHandle event, uint32_t timeoutMs);

// Signals the event. It stays signalled until a wait consumes it.
void EventSet(EventHandle event);

void EventClose(EventHandle event);
