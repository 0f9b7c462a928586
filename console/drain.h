// The console's side of the receive queue: every object it takes goes to
// HandleObject (console/handle_object.h).
#pragma once
#include <cstdint>

// Takes the oldest object and hands it to HandleObject. False when the queue
// was empty.
bool TakeAndHandle();

// Takes objects until the queue is empty, or until an interrupt is requested
// (platform/interrupt.h): the process is then on its way out, and the rest is
// only recorded (RecordObject), when a log is open.
void DrainQueue();

// Takes at most the objects that were waiting when it began, and for at most
// about budgetMs: objects that arrive meanwhile wait for the next call, so a
// caller that also reads the keyboard answers keys whatever the output's
// speed. False when the time ran out first (the console is behind, and the
// caller should not pause before the next call) or an interrupt came: the
// caller looks for it and winds down.
bool DrainQueued(uint32_t budgetMs);
