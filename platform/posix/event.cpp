// Events as Linux eventfds (non-semaphore, close-on-exec): the handle is the
// descriptor, and a driver library signals it by adding 1 (eventfd_write).
// One read takes every signal at once, which makes the event auto-reset.
#include "platform/event.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>


EventHandle EventCreate() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? NO_EVENT : fd;
}

bool EventWait(EventHandle event, uint32_t timeoutMs) {
  pollfd p{static_cast<int>(event), POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, static_cast<int>(timeoutMs));
  } while (r < 0 && errno == EINTR);
  if (r <= 0)
    return false;
  // Non-semaphore eventfd: one read takes every signal at once (auto-reset).
  eventfd_t value;
  return eventfd_read(static_cast<int>(event), &value) == 0;
}

void EventSet(EventHandle event) {
  if (event != NO_EVENT)
    eventfd_write(static_cast<int>(event), 1);
}

void EventClose(EventHandle event) {
  if (event != NO_EVENT)
    close(static_cast<int>(event));
}
