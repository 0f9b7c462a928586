// The terminal that standard output writes to, as one full screen for a live
// display drawn with plain ANSI/VT sequences.
//
// TerminalEnter switches to the terminal's alternate screen with the cursor
// hidden (on a Windows console a screen buffer of the program's own, on
// which the platform draws the VT text itself); TerminalLeave puts back the
// screen the user had, with the cursor shown, attributes reset and the
// console's mode as it was. The
// screen is left on every way out of the process: the end of the program,
// the requests to end it (platform/interrupt.h: the first one once the
// program ends, a second one at once), a hang-up, a crash of the program
// (POSIX: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; Windows: an unhandled
// exception, abort), and for a stop (Ctrl+Z) until the program goes on in
// the foreground, when the screen is entered again. The bytes of these
// switches go straight to the terminal, after what the program had written
// through platform/output.h (flushed first wherever that is safe).
//
// Nothing here draws: after TerminalChanged says so, the caller redraws the
// whole screen (its content is unknown after a resize or a stop).
#pragma once

// Whether standard output is a terminal (a console on Windows).
bool TerminalIsScreen();

// Why the terminal cannot be drawn on although standard output is one: null
// when it can. POSIX: TERM unset, empty or "dumb" (a terminal that takes no
// cursor movement). Windows: a console, whatever TERM says.
const char *TerminalCannotDraw();

// The terminal's size in character cells; false when standard output is no
// terminal or the terminal gives no size (0 x 0).
bool TerminalSize(unsigned *columns, unsigned *lines);

// Enters the full screen. False, with nothing written, when standard output
// is no terminal or (Windows) the console gives no screen buffer. Entering
// again while entered does nothing.
bool TerminalEnter();

// Leaves it. Safe to call at any time and more than once.
void TerminalLeave();

// True once after each change the caller must redraw for: the size changed
// (POSIX: SIGWINCH; Windows: the size polled differs), or the screen was
// entered again after a stop. Also enters the screen again where a stop left
// it and the program is back in the foreground without being told.
bool TerminalChanged();

// Whether the full screen is shown now: entered and not left for a stop.
// While it is not, the caller draws nothing.
bool TerminalShowing();
