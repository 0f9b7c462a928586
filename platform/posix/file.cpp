#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Reason(char *reason, int error) { snprintf(reason, FILE_REASON_SIZE, "%s", strerror(error)); }

// Opens without waiting (a FIFO's open would wait for a reader, deaf to
// every signal but the one that kills), then makes the writes wait again.
// The error is left in *error.
int OpenNow(const char *path, int flags, int *error, char *reason) {
  int fd;
  do {
    fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  *error = errno;
  if (fd < 0) {
    struct stat st;
    if (*error == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
      snprintf(reason, FILE_REASON_SIZE, "a pipe that no program reads");
    else
      Reason(reason, *error);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

} // namespace

FileHandle FileOpenForWriting(const char *path, bool append, uint64_t *size, char *reason) {
  int error;
  int fd = OpenNow(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), &error, reason);
  if (fd < 0)
    return NO_FILE;
  off_t end = append ? lseek(fd, 0, SEEK_END) : 0;
  *size = end > 0 ? static_cast<uint64_t>(end) : 0;
  return fd;
}

FileHandle FileCreateNew(const char *path, bool *exists, char *reason) {
  // O_EXCL: a name taken meanwhile, even by a dangling link, is not ours.
  int error;
  int fd = OpenNow(path, O_WRONLY | O_CREAT | O_EXCL, &error, reason);
  *exists = fd < 0 && error == EEXIST;
  return fd < 0 ? NO_FILE : fd;
}

bool FilesSame(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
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
