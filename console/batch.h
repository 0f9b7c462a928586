// --batch[=SECONDS]: a run for scripts. After the start-up every channel set
// up goes on the bus (as keys 4 and 5 put it there); the run ends SECONDS
// later, or, without them, when every feature that holds the run (a
// playback, a counted periodic send) has finished, or at x, Esc or an
// interrupt. Keys work as usual; the end of a standard input that is not a
// terminal does not end the run. The program then ends without the end
// prompt: status 0 when the run worked, 1 when it did not (a failed start-up,
// a refused request, a feature's failure). An interrupt ends a batch run as
// its time would.
#pragma once
#include <cstdint>

#include "driver/error_text.h"

bool TakeBatchOption(const char *value, char *reason);

bool BatchMode();

// A feature that should keep a batch run going until it has finished holds
// it, and releases it when done. A run that was never held, or one with its
// time, ends only by its time or the user.
void BatchHold();
void BatchRelease();

// A feature's note that the run did not do what was asked (the exit status
// becomes 1).
void BatchNoteFailure();

// ---- for activity.cpp ----
void BatchRunBegin();
// The command loop begins: the run's time starts. Returns the keys that put
// the channels on the bus.
const char *BatchLoopBegin(uint8_t channelCount);
uint32_t BatchDue();
bool BatchOver();
bool BatchEndWithoutPrompt(const ErrorText runText, int *status);
