/*
 * Flushes output, then sleeps, so earlier text shows during the pause.
 */
#include "platform/sleep.h"

#include <windows.h>

#include "platform/output.h"

void SleepMs(uint32_t milliseconds) {
  OutFlush();
  Sleep(milliseconds);
}
