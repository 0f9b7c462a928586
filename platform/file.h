// Files the program writes (the log). Bytes go to the file exactly as given,
// on every system: no line-end translation. Each call that can fail puts the
// system's reason into reason (FILE_REASON_SIZE bytes) when it does.
#pragma once
#include <cstddef>
#include <cstdint>

typedef intptr_t FileHandle;
constexpr FileHandle NO_FILE = -1;
constexpr size_t FILE_REASON_SIZE = 128;

// Opens path for writing, creating it when missing: emptied, or with append
// at its end. *size gets the file's length then. NO_FILE on failure (a
// directory, a missing folder, no right to write). The open itself never
// waits: a pipe (FIFO) that no program reads is refused at once; writes to
// a pipe or device that is open wait for it, as the screen's output does.
FileHandle FileOpenForWriting(const char *path, bool append, uint64_t *size, char *reason);

// Creates path as a new, empty file and opens it for writing; a path that
// names anything already (a file, a link, a folder) is left alone: NO_FILE,
// *exists true.
FileHandle FileCreateNew(const char *path, bool *exists, char *reason);

// Whether both paths name one existing file: the same file on the same
// device, through links (hard or symbolic) too. False when either is missing.
bool FilesSame(const char *a, const char *b);

// Writes the bytes; returns how many reached the file: count, or fewer after
// a failure (a full disk), with its reason.
size_t FileWrite(FileHandle file, const char *bytes, size_t count, char *reason);

// Cuts the file to its first size bytes; later writes go on from there.
bool FileTruncate(FileHandle file, uint64_t size, char *reason);

// Closes the file; false when the system reports a failure at the close.
bool FileClose(FileHandle file, char *reason);
