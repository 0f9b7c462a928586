// Sleep in milliseconds. Flushes the output first, so that nothing printed
// before a pause waits in a buffer during it.
#pragma once
#include <cstdint>

void SleepMs(uint32_t milliseconds);
