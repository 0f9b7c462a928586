// The user's or the system's request to end the program while no key read
// takes it: Ctrl+C, and the requests a system sends a console process to end
// (a hang-up, a request to terminate, the console's close). Which ones each
// platform takes is said in its implementation.
//
// Unarmed, such a request ends the process at once, console restored. Armed
// (while a run holds a driver library), the first request only sets a flag
// that the program polls, so that it can close the interface first, and wakes
// KeyWait. The first time InterruptRequested says so, the program's wind-down
// has begun; a second request from the user after that ends the process at
// once, and so does one that comes while the program, stuck in a call that
// does not return (a write to a pipe nobody reads), has not looked. What the
// system sends more than once for one action (a hang-up) is one request:
// each platform's implementation says which.
#pragma once

void InterruptArm();
void InterruptDisarm();

// True once a request arrived while armed. The program winds down from the
// first time it sees true.
bool InterruptRequested();

// Ends the process as the request would have ended it unarmed (console
// restored, the usual status for it). Output is flushed first.
[[noreturn]] void InterruptEnd();
