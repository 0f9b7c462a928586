// --log [FILE], --log-errors, --log-direction and --log-names: every received
// frame and transmit confirmation goes into a log file in the format
// candump -l writes (display/log_line.h), with the run's frame times
// (console/frame_time.h). With --log-errors (or a --filter whose error mask
// passes them) controller status events, receiver overflows and the receive
// queue's drops go in too, as the error frames candump logs when it is given
// an error mask. With --log-direction each frame's line ends with
// python-can's " R" (received) or " T" (a confirmation: sent by the channel).
//
// Without FILE the log is zoruda2-<local time>.log in the current folder
// (zoruda2-2026-12-13_153012.log), named on the screen once; a name that an
// existing file has gets a suffix (-1, -2, ...), so that no file the user
// did not name is replaced. The first run creates the file anew; a run after
// r appends to it. FILE "-" is standard output (as candump -L), and
// everything else the program prints goes to standard error. A FILE that is
// the file --play reads is refused with the options. Channel c of board b is
// named can<2b+c> (board 0: can0 and can1) unless --log-names gives names.
//
// Lines are kept in a fixed buffer and written when it is full, at least
// every second, at the end of each run and on an interrupt. A write that
// fails is told once a run, on the screen and on standard error, and the
// program goes on; a line at each run's end says how many lines the file got
// and how many were lost (the queue's drops among them), and the receiver
// overflows the interface reported, with the frames they counted:
//
//   "Log file: bus.log: 72316 lines, 6 lost; 5 receive overflows reported by
//    the interface, 38163 frames lost there"                 (one line)
//
// ("at least 38163 frames" when a report did not count all it lost, "; frames
// lost there not counted by it" when none counted any). A batch run that lost
// lines has failed.
#pragma once
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"

extern const Feature RECORD_FEATURE;
#include "display/frame_text.h"
#include "driver/error_text.h"

bool TakeLogOption(const char *value, char *reason);
bool TakeLogErrorsOption(const char *value, char *reason);
bool TakeLogDirectionOption(const char *value, char *reason);
bool TakeLogNamesOption(const char *value, char *reason);
// Once every option is taken: --log-errors and --log-direction need --log;
// the log is not the file --play reads; --log=- takes standard output over.
bool CheckLogOptions(char *reason);

// --log=- was given: the log is written to standard output.
bool LogTakesStandardOutput();

// True while a log file is open.
bool LogOn();

// An object taken from the driver; frame is its log frame (ObjectLogFrame),
// null for an object that is no frame, and timeUs its time (console/
// frame_time.h). Frames are logged.
void LogObject(const uint8_t *object, const TextFrame *frame, int64_t timeUs);

// Objects of the channel the receive queue dropped: lines lost.
void LogQueueDropped(uint8_t channel, uint32_t count);

// A receiver overflow the interface reported (filtered or not): frames lost
// before the program, as many as it counts. The run's line tells them apart
// from the lines lost.
void LogInterfaceOverflow(const uint8_t *object);

// A batch run that lost lines has failed.
bool LogFailed();

// ---- its hooks (the record row, record.cpp) ----
// Opens the file, unless text already holds a reason the run does not
// start; a file that cannot be opened puts its reason into text.
void LogRunBegin(const RunConfig *config, ErrorText text);
// Writes what has waited half a second; returns the milliseconds until that is
// due next, ACTIVITY_NOTHING_DUE when nothing waits.
uint32_t LogDue();
// Writes the rest, closes the file and prints the run's line.
void LogRunEnd();
