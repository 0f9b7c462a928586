// The command line as the program reads it: UTF-8 text on every system.
#pragma once

// Called first thing in main with its argc and argv. On Windows it replaces
// them by the command line taken again from the system in UTF-16 and
// converted to UTF-8, split as the C runtime splits it (the runtime's own
// argv holds the ANSI code page, which has no room for most names); the
// new argv lasts as long as the process. Elsewhere it changes nothing: the
// arguments are the bytes the caller gave.
void ArgumentsInit(int *argc, char ***argv);
