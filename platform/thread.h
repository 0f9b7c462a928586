// Threads. A started thread is detached: the starter keeps no handle, and the
// thread releases its own resources when its function returns.
#pragma once

// Starts fn on a new thread. Its stack has at least 1 MiB reserved, since a
// driver library's read entry point runs on it. Returns false when the thread
// cannot be started.
bool ThreadStart(void (*fn)());
