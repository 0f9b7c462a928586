// Reading a file from its start, a piece at a time, without loading it: for
// input that is checked in one pass and used in a second one (a log to play
// back). Only a regular file is opened, since it is read more than once.
#pragma once
#include <cstddef>
#include <cstdint>

// Wide enough for any platform's handle; NO_READ_FILE is never a valid one.
typedef intptr_t ReadFileHandle;
constexpr ReadFileHandle NO_READ_FILE = -1;

enum ReadFileOpenResult {
  READ_FILE_OPENED,
  READ_FILE_MISSING,      // no such file (or folder on the way)
  READ_FILE_DIRECTORY,    // a folder
  READ_FILE_NOT_REGULAR,  // a device, a pipe: it cannot be read twice
  READ_FILE_DENIED,       // no right to read it
  READ_FILE_FAILED,       // anything else; ReadFileLastError has the code
};

// Opens the file for reading; on success *handle is its handle.
ReadFileOpenResult ReadFileOpen(const char *path, ReadFileHandle *handle);

// Reads up to size bytes at the current position. Returns the number read,
// 0 at the end of the file, -1 on a read error.
long ReadFileSome(ReadFileHandle handle, void *buffer, size_t size);

// Goes back to the start of the file. False when it cannot.
bool ReadFileRewind(ReadFileHandle handle);

void ReadFileClose(ReadFileHandle handle);

// What tells one state of an open file from another: which file it is, its
// size and the times of its last changes. A write changes the stamp before
// its bytes can be read, unless it falls in the same tick of the file
// system's clock as the write before it.
struct ReadFileStamp {
  uint64_t volume, index, size, modified, changed;
};

// The file's stamp now. False when the system cannot say.
bool ReadFileStampOf(ReadFileHandle handle, ReadFileStamp *stamp);

inline bool SameReadFileStamp(const ReadFileStamp &a, const ReadFileStamp &b) {
  return a.volume == b.volume && a.index == b.index && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}

// The system's error code of the last failed open or read of this thread.
unsigned long ReadFileLastError();
