// The keyboard command loop of a run.
#pragma once

#include "console/command_line.h"
#include "driver/error_text.h"

// Drains the receive queue between key checks and acts on keys until x or Esc,
// an interrupt (platform/interrupt.h) or the end that the run's activities
// ask for (console/activity.h); returns with the reader thread stopped and
// everything it received handled. A refused write is shown at once and stays
// in text until the next write.
void RunCommandLoop(const RunConfig *config, ErrorText text);
