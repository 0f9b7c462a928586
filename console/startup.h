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
//
// A short-form run (short_form.h) asks for the channel information of its
// channels after the device information, completes config from the answers,
// prints the line of what it set up, and then begins the features
// (ActivitiesRunBegin, then ActivitiesDriverOpened), before the reader
// starts; *begun tells whether it got that far. The positional form's
// config and *begun are left as they are.
void RunStartUp(RunConfig *config, const char *firmwareCode, bool *begun, ErrorText text);
