// The keyboard command loop of a run.
#pragma once

#include "driver/error_text.h"

// Drains the receive queue between key checks and acts on keys until x or Esc,
// or an interrupt (platform/interrupt.h); returns with the reader thread
// stopped and everything it received displayed. A refused write is shown at
// once and stays in text until the next write.
void RunCommandLoop(ErrorText text);
