// The part of the output service that is the C runtime's on every platform:
// telling a failed write to standard output, once.
#pragma once

// Called right after a stdio call on stdout, with its errno still in place:
// when the stream's error flag is set, the first call tells the reason on
// standard error; later ones stay silent. The program goes on either way.
void CheckStdoutWrite();

// The reason for a failed write to standard output, in words, from the errno
// value the write left (platform/*/output.cpp): each platform knows a closed
// pipe by its own codes.
const char *StdoutFailureReason(int error);
