// The start-up sequence of a run: open, interface and device information,
// reader thread, transmit-FIFO sizes and channel set-up.
#pragma once

#include "console/command_line.h"
#include "driver/error_text.h"

// Runs the steps in order, each only while text is empty, and ends with a
// pause and a drain of the receive queue. A failure after the reader start
// leaves the reader running; the caller stops it. An interrupt
// (platform/interrupt.h) ends the sequence at the next step or pause, with
// text as it was, and without the final pause and drain.
void RunStartUp(const RunConfig *config, const char *firmwareCode, ErrorText text);
