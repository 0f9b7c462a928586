// The part of the output service that is the C runtime's on every platform:
// telling a failed write to standard output, once, and when a text in the
// buffer is written (output.cpp). Each platform writes its own way
// (platform/*/output.cpp).
#pragma once
#include <cstddef>

// Called right after a stdio call on stdout, with its errno still in place:
// when the stream's error flag is set, the first call tells the reason on
// standard error; later ones stay silent. The program goes on either way.
void CheckStdoutWrite();

// The reason for a failed write to standard output, in words, from the errno
// value the write left (platform/*/output.cpp): each platform knows a closed
// pipe by its own codes.
const char *StdoutFailureReason(int error);

// Puts the text into stdout's buffer (a terminal may get it at once: each
// platform's own rule), telling a failure.
void StdoutPut(const char *text, size_t length);

// Whether stdout leads to a terminal, set by OutInit and whenever stdout is
// moved: to a file or pipe, texts other than frame lines are flushed as
// they are written, frame lines within OUT_FRAME_LINE_WAIT_MS.
void StdoutToTerminal(bool terminal);
