// The driver libraries' event on Linux: the program registers an eventfd,
// passed as its descriptor number. The driver holds a close-on-exec duplicate
// of it, so that the program may close its own descriptor (and the number be
// reused) while the driver still signals the event it was given.
#include "interfaces/driver_api.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

DriverEvent DriverEventHold(intptr_t handle) {
  if (handle < 0 || handle > INT_MAX)
    return NO_DRIVER_EVENT;
  int fd = static_cast<int>(handle);
  // Where /proc can tell, anything but an eventfd is refused; without /proc
  // the handle is taken on trust.
  char path[48];
  char link[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, link, sizeof link - 1);
  if (n >= 0) {
    link[n] = 0;
    if (std::strcmp(link, "anon_inode:[eventfd]") != 0)
      return NO_DRIVER_EVENT;
  }
  int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return dup < 0 ? NO_DRIVER_EVENT : dup;
}

void DriverEventSignal(DriverEvent event) {
  if (event != NO_DRIVER_EVENT)
    eventfd_write(static_cast<int>(event), 1);
}

void DriverEventRelease(DriverEvent event) {
  if (event != NO_DRIVER_EVENT)
    close(static_cast<int>(event));
}

// dlclose runs the library's destructors outside any lock a thread of the
// library needs to end, so they may join it: nothing to pin.
void DriverLibraryPin() {}

void DriverLibraryUnpin() {}
