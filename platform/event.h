// Events for the reader thread: auto-reset, created non-signalled.
// On POSIX an event is a Linux eventfd (non-semaphore, close-on-exec) and its
// handle is the file descriptor; a driver library signals it by adding 1.
#pragma once
#include <cstdint>

typedef intptr_t EventHandle;
constexpr EventHandle NO_EVENT = -1;

// Returns NO_EVENT when the event cannot be created.
EventHandle EventCreate();

// Waits until the event is signalled or the time-out passes. A wake-up by the
// event consumes the signal. Returns true when woken by the event.
bool EventWait(EventHandle event, uint32_t timeoutMs);

// Signals the event. It stays signalled until a wait consumes it.
void EventSet(EventHandle event);

void EventClose(EventHandle event);
