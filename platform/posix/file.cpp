#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Reason(char *reason, int error) { snprintf(reason, FILE_REASON_SIZE, "%s", strerror(error)); }

} // namespace

FileHandle FileOpenForWriting(const char *path, bool append, uint64_t *size, char *reason) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd;
  do {
    fd = open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Reason(reason, errno);
    return NO_FILE;
  }
  off_t end = append ? lseek(fd, 0, SEEK_END) : 0;
  *size = end > 0 ? static_cast<uint64_t>(end) : 0;
  return fd;
}

size_t FileWrite(FileHandle file, const char *bytes, size_t count, char *reason) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(static_cast<int>(file), bytes + done, count - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      Reason(reason, n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FileTruncate(FileHandle file, uint64_t size, char *reason) {
  int fd = static_cast<int>(file);
  // The offset too: a file opened without append would otherwise go on past a hole.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    Reason(reason, errno);
    return false;
  }
  return true;
}

bool FileClose(FileHandle file, char *reason) {
  // After an interrupted close the descriptor is gone on Linux: never retried.
  if (close(static_cast<int>(file)) != 0 && errno != EINTR) {
    Reason(reason, errno);
    return false;
  }
  return true;
}
