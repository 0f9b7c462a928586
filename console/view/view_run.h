// --view: the live table (view_screen.h) in place of the line stream, on the
// terminal's full screen (platform/terminal.h), with a send prompt.
//
// The table is shown from the start of the command loop to its end; what the
// run prints before and after goes to the terminal's own screen as usual.
// While the table is shown, frames feed its rows, and every other line the
// run would print (status events, errors, the driver's answers, the lines of
// keys and features: console/print.h's) goes to its message area instead. The rows are fed in
// the line stream too, so that the table is current when it comes back.
//
// Keys of a --view run, besides the usual ones (which keep their meaning):
//   v   the table <-> the line stream (the usual lines, unchanged)
//   s   the send prompt ("send> "): a --send value (console/send.h), Enter
//       sends it, Esc cancels, Up/Down go through the last entries; a value
//       refused gets its reason under the prompt and nothing is sent
//   S   stops every periodic send (each tells its line)
// Periodic sends running are listed in the header with the period achieved.
//
// Every call does nothing (and returns false) in a run without --view, so
// that such a run prints and reads exactly what it did before.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/command_line.h"
#include "protocol/objects.h"

bool TakeViewOption(const char *value, char *reason);
// Once every option is taken: standard output must be a terminal, and not
// taken by --log=-.
bool CheckViewOptions(char *reason);
bool ViewOn();

// The run begins (the model emptied), the command loop begins (the table
// shown), a channel goes on or off the bus.
void ViewRunBegin(const RunConfig *config);
void ViewLoopBegin();
void ViewRunBusOn(uint8_t channel);
void ViewRunBusOff(uint8_t channel);

// An object that would be displayed: true when the table took it (nothing
// to print).
bool ViewRunObject(const uint8_t *object);
// Objects of the channel the receive queue dropped: counted in the header.
void ViewRunDropped(uint8_t channel, uint32_t count);
// A frame the driver took for sending: the scheduler's (console/transmit.h)
// or the console's own request (keys 6, 7). A TX row on a channel without
// transmit confirmation; with them, their confirmations make it.
void ViewRunFrameWritten(uint8_t channel, const CanFrame *frame);
void ViewRunConsoleFrame(uint8_t channel, const uint8_t *request);

// Draws when a drawing is due; the milliseconds until the next one,
// UINT32_MAX when none waits.
uint32_t ViewRunDue();

// A key code as read (not folded to lower case): true when the view took it.
bool ViewRunKey(int code);

// The command loop ends: the table is left for the terminal's own screen.
void ViewLoopEnd();
// The run ends: the screen is left whatever happened.
void ViewRunEnd();
