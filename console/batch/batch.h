// --batch[=SECONDS]: a run for scripts. After the start-up every channel set
// up goes on the bus (as keys 4 and 5 put it there); the run ends SECONDS
// later, or, without them, when every feature that holds the run (a
// playback, a counted periodic send) has finished, or at x, Esc or an
// interrupt. Keys work as usual; the end of a standard input that is not a
// terminal does not end the run. The program then ends without the end
// prompt: status 0 when the run worked, 1 when it did not (a failed start-up,
// a refused request, a feature's failure, such as frames of a send that did
// not reach the bus). An interrupt ends a batch run as its time would.
//
// Its lines going to a file or pipe, a run without --stats prints every 10 s
// how far the work under way is (a play), a line for each:
//
//   "Batch play: line 1200 of 4000 (30%), 7.0 s left"
//
// (With --stats its lines show that progress; on a terminal the play's
// start and end lines are enough.)
#pragma once
#include "console/feature.h"

extern const Feature BATCH_FEATURE;
