// The start-up sequence of a run: open, interface and device information,
// reader thread, transmit-FIFO sizes and channel set-up.
#pragma once

#include "console/command_line.h"
#include "driver/error_text.h"

// Runs the steps in order, each only while text is empty, and always ends
// with a pause and a drain of the receive queue. A failure after the reader
// start leaves the reader running; the caller stops it.
void RunStartUp(const RunConfig *config, const char *firmwareCode, ErrorText text);
