// Waits finer than the system's default timer, for frames sent on deadlines.
//
// Windows rounds every wait up to its timer tick, 15.6 ms unless a process
// asks for a finer one: between FineTimingBegin and FineTimingEnd every wait
// of the program (sleeps, key and event waits) has a resolution of about
// 1 ms there, and SleepUs uses a high-resolution timer where the system has
// one. On Linux waits are fine anyway and Begin and End do nothing.
#pragma once
#include <cstdint>

// May be nested; each Begin needs its End.
void FineTimingBegin();
void FineTimingEnd();

// Sleeps for about microseconds, as finely as the system allows (Linux:
// within about 0.1 ms; Windows: with a high-resolution timer likewise,
// otherwise to the millisecond). Flushes the output first, as SleepMs does.
void SleepUs(uint32_t microseconds);
