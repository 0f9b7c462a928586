// The run's fixed points, where the run and the command loop hand over to
// the features: each walks the feature table (console/feature.h) in its
// order. A new feature adds its row to the table and leaves the loops alone.
// Objects reach the features through HandleObject (handle_object.h), not
// through here. Everything runs on the main thread.
#pragma once
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"
#include "driver/error_text.h"

// The start of a run, after the banner, before the library is loaded. A
// feature that cannot start (a file that cannot be opened) puts its reason
// into text, and the run then loads no library.
void ActivitiesRunBegin(const RunConfig *config, ErrorText text);

// The driver has answered the open request (its time stamps count from the
// open).
void ActivitiesDriverOpened();

// The driver took a channel's set-up request; with auto bus-on the channel
// is on the bus from now (the features that send start with the command
// loop, what counts the bus starts here).
void ActivitiesChannelSetUp(const RunConfig *config, uint8_t channel);

// The command loop begins (the start-up succeeded). Returns the keys that
// the loop takes first, as if they had been pressed ("" for none).
const char *ActivitiesLoopBegin(const RunConfig *config);

// The console has asked a channel to go on the bus (its request accepted)
// or off it.
void ActivitiesBusOn(uint8_t channel, ErrorText text);
void ActivitiesBusOff(uint8_t channel);

// Does what is due by now (frames to send, lines to print); returns the
// milliseconds until something is due next, ACTIVITY_NOTHING_DUE when
// nothing waits for a time. The loop waits no longer than that.
uint32_t ActivitiesDue(ErrorText text);

// A key the command loop has no meaning for: true when a feature took it.
bool ActivitiesKey(int key);

// Each key code as read, before the loop gives it a meaning: true when a
// feature took it.
bool ActivitiesKeyFirst(int code);

// True when the run should end now, as x ends it.
bool ActivitiesRunOver();

// True when keys are no longer read in this run: the input has ended and
// the run must not end with it (a batch run).
bool ActivitiesKeysClosed();

// The command loop ends: the reader is stopped and everything it received
// handled, before the loop's last line.
void ActivitiesLoopEnding();

// The command loop has ended: the reader is stopped and everything it
// received has been handled. Before the close request.
void ActivitiesLoopEnd();

// The run's end, after the library is released: final lines, files closed.
void ActivitiesRunEnd();

// True when the program never waits for a key of its own: no end prompt,
// and a wrong command line ends it at once (a batch run).
bool ActivitiesNeverPrompt();

// True when the program ends after this run without the end prompt; status
// is then its exit status, from the run's text and what the features saw.
bool ActivitiesEndWithoutPrompt(const ErrorText runText, int *status);
