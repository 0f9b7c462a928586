// --view: the live table (view_screen.h) in place of the line stream, on the
// terminal's full screen (platform/terminal.h), with a send prompt.
//
// The table is shown from the start of the command loop to its end; what the
// run prints before and after goes to the terminal's own screen as usual,
// but for frame lines: the frames of the start-up (a channel with auto
// bus-on) only feed the rows.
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
// and while the table is shown (view_table.h has what they do to it):
//   /   the filter prompt ("filter> "): candump's filters, on the table only;
//       a refused one gets its reason under the prompt, an empty one ends
//       filtering
//   h   hides the rows whose data stand still, or shows them again
//   H   the prompt for how long ("hide after s> "), which hides
//   a   the ASCII column      p  freeze / go on     o  the next order
//   c   the rows' counts, rates and periods start again
//   Up, Down, PgUp, PgDn, Home, End   choose a row
//   Enter   follow the chosen row's trail, or back to the rows
//   ?   the list of keys, until the next key
// Periodic sends running are listed in the header with the frames queued and
// on the bus and the period achieved; one that has stalled in reverse video.
//
// Every hook does nothing (and takes nothing) in a run without --view, so
// that such a run prints and reads exactly what it did before.
#pragma once
#include "console/feature.h"

// Its row of the feature table: after the record (what the filter refuses is
// not shown), before the display, which it stands in for while the table is
// shown.
extern const Feature VIEW_FEATURE;
