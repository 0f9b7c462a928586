// The program's entry and its outer loop of runs.
#pragma once

// Runs the program with its arguments; returns the exit status: the code of
// the last key read.
int ZoRuda2Main(int argc, const char *const *argv);
