/*
 * Reads files through POSIX descriptors, which serve as the handles. The open accepts only a
 * regular file and sorts each failure into a result. Calls that fail keep their errno in a
 * per-thread slot for ReadFileLastError. The open and reads are retried when a signal interrupts
 * them.
 */
#include "platform/file_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One per thread, so another thread's failure never overwrites it. It is zero until a call on this
// thread fails.
thread_local unsigned long g_lastError;
} // namespace

ReadFileOpenResult ReadFileOpen(const char *path, ReadFileHandle *handle) {
  *handle = NO_READ_FILE;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    g_lastError = static_cast<unsigned long>(errno);
    // ENOTDIR: a part of the path on the way is not a folder, which counts as missing.
    if (errno == ENOENT || errno == ENOTDIR)
      return READ_FILE_MISSING;
    if (errno == EISDIR)
      return READ_FILE_DIRECTORY;
    return errno == EACCES || errno == EPERM ? READ_FILE_DENIED : READ_FILE_FAILED;
  }
  struct stat st;
  ReadFileOpenResult result = READ_FILE_OPENED;
  // On Linux a read-only open of a folder succeeds, so the folder is found here rather than by
  // EISDIR.
  if (fstat(fd, &st) != 0) {
    g_lastError = static_cast<unsigned long>(errno);
    result = READ_FILE_FAILED;
  } else if (S_ISDIR(st.st_mode)) {
    result = READ_FILE_DIRECTORY;
  } else if (!S_ISREG(st.st_mode)) {
    result = READ_FILE_NOT_REGULAR;
  }
  if (result != READ_FILE_OPENED) {
    // A refused file is closed here, so no handle comes back and *handle stays NO_READ_FILE.
    close(fd);
    return result;
  }
  // Non-blocking only for the open (a FIFO must not wait for a writer).
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *handle = fd;
  return READ_FILE_OPENED;
}

long ReadFileSome(ReadFileHandle handle, void *buffer, size_t size) {
  ssize_t n;
  do {
    n = read(static_cast<int>(handle), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    g_lastError = static_cast<unsigned long>(errno);
  // -1 after a failure, 0 at the end of the file.
  return static_cast<long>(n);
}

bool ReadFileRewind(ReadFileHandle handle) {
  // lseek returns the new offset, so 0 means the rewind succeeded.
  return lseek(static_cast<int>(handle), 0, SEEK_SET) == 0;
}

void ReadFileClose(ReadFileHandle handle) {
  if (handle != NO_READ_FILE)
    close(static_cast<int>(handle));
}

bool ReadFileStampOf(ReadFileHandle handle, ReadFileStamp *stamp) {
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0) {
    g_lastError = static_cast<unsigned long>(errno);
    return false;
  }
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  auto ns = [](const timespec &t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
  };
  stamp->volume = static_cast<uint64_t>(st.st_dev);
  stamp->index = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->modified = ns(st.st_mtim);
  stamp->changed = ns(st.st_ctim);
  return true;
}

unsigned long ReadFileLastError() { return g_lastError; }
