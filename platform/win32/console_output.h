// Text for a Windows console: the program's UTF-8 written as the console's
// own UTF-16 characters (WriteConsoleW), whatever code page the console
// has, a line end as CR LF. For standard output and standard error when
// either is a console; files and pipes get the bytes as they are.
#pragma once
#include <cstddef>
#include <windows.h>

// Writes the text to the console that the standard handle (STD_OUTPUT_HANDLE
// or STD_ERROR_HANDLE) is, and returns true; false, with nothing written,
// when that handle is no console. A character cut between two calls is
// written whole with the second. While the full screen is shown, standard
// output's text is the screen's drawing (terminal.cpp).
bool ConsoleWrite(DWORD standardHandle, const char *text, size_t length);
