// What users of each system expect the program to write and to take: the
// folder separator of the paths it names, the name of the screen it runs
// on, the system's own way to ask for help.
#pragma once

// '\\' on Windows, '/' elsewhere.
extern const char PATH_SEPARATOR;

// "console" on Windows, "terminal" elsewhere.
extern const char SCREEN_NAME[];

// Whether an argument given alone asks for the help text in the system's own
// spelling, besides --help and -h: "/?" and "-?" on Windows; none elsewhere
// ("/?" is a file name there).
bool IsSystemHelpRequest(const char *argument);

// Gives a path the system's one separator: on Windows each '/' becomes '\\';
// elsewhere the path stays as it is ('\\' is a character of a name there).
void PathUseSeparator(char *path);
