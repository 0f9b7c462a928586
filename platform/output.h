// Console output. Everything the program prints goes to standard output
// through here. A single OutWrite reaches standard output in one piece, so
// two threads' texts interleave only between writes, never inside one.
//
// On a terminal each line shows as it is written. To a file or a pipe (a
// run watched with `tail -f`) every text reaches the file as it is written,
// but for the frame lines (OutWriteFrameLine), which come by the thousand and
// are written together: at the first call of OutFrameLinesDueUs after the
// oldest of them has waited OUT_FRAME_LINE_WAIT_MS, at the next text that is
// no frame line, or before the program sleeps, waits for a key or ends,
// whichever comes first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

// Prepares the standard streams. Called once at program start, before
// anything else opens a file: standard input, output and error that are
// closed are opened on the null device (a closed input is an empty one), and
// standard output goes line by line on a terminal, fully buffered on a file
// or pipe. Where a closed pipe or a file size limit raises a signal (SIGPIPE,
// SIGXFSZ), it is ignored: the write fails instead, and is told.
void OutInit();

// A write to standard output that fails (a full disk, a closed terminal, a
// pipe whose reader has gone) is reported once on standard error, with the
// reason; the program goes on and later output is tried as usual.
void OutWrite(const char *text, size_t length);

// How long a frame line may wait in the buffer before the program writes it.
constexpr int64_t OUT_FRAME_LINE_WAIT_MS = 100;

// A frame line (a received frame, a transmit confirmation), written as
// OutWrite writes, but to a file or pipe it may wait in the buffer (above).
void OutWriteFrameLine(const char *text, size_t length);

// Writes the frame lines that have waited OUT_FRAME_LINE_WAIT_MS; returns the
// microseconds until those still waiting are due, -1 when none wait. The
// command loop calls it on every pass and waits no longer than it says.
int64_t OutFrameLinesDueUs();

// Writes a zero-terminated text.
void OutText(const char *text);

// Writes a zero-terminated text to standard error at once: messages about the
// program's own use (a refused option), apart from the session's output.
void OutError(const char *text);

// Standard output for a file the program writes itself (a log written to
// standard output): returns a handle for what standard output was, to use
// with platform/file.h, and from then on everything the program prints
// (OutWrite) goes to standard error. Called before anything is printed.
// NO_FILE, with the reason, when the system gives no handle; nothing changes
// then.
FileHandle OutHandOverStandardOutput(char *reason);

// Hands everything written so far to the system. The program calls it (through
// the sleep, key and event services) before it sleeps or waits.
void OutFlush();
