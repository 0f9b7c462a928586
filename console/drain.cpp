#include "console/drain.h"

#include <chrono>

#include "console/handle_object.h"
#include "platform/interrupt.h"
#include "receive/queue.h"

bool TakeAndHandle() { return Take(HandleObject, HandleDropped); }

void DrainQueue() {
  while (!InterruptRequested() && TakeAndHandle()) {
  }
  // An interrupt stops the display, not the record of what was received.
  while (Recording() && Take(RecordObject, RecordDropped)) {
  }
}

bool DrainQueued(uint32_t budgetMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(budgetMs);
  unsigned limit = QueuedCount();
  for (unsigned taken = 0; taken < limit && TakeAndHandle();) {
    ++taken;
    // The clock is cheap next to a display, but not free: look every few
    // objects. An interrupt ends the drain too: the caller winds down.
    if (taken % 16 == 0 && taken < limit && (InterruptRequested() || Clock::now() >= end))
      return false;
  }
  // Objects dropped after the last one are told now, not with the next one.
  TellDropsWhenEmpty(HandleDropped);
  return true;
}
