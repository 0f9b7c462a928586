// --play FILE: a log in the format that candump -l writes and canplayer
// reads, put on the bus through the driver's transmit request:
//
//   (1734000000.123456) can0 123#DEADBEEF
//
// A line that does not begin with "(" is a comment, as canplayer takes it.
// A frame line is "(SECONDS.MICROSECONDS)" with exactly six decimals, blanks,
// the interface name (at most 15 characters), blanks and the frame in the
// Linux tools' notation (display/frame_text.h); what follows the frame after
// a blank is ignored, as canplayer ignores it. Error frames are skipped and
// counted.
//
// Channels: --play-map NAME=chN[,NAME=chN...] (repeatable) sends the frames
// of the log's interface NAME on channel N and skips those of interfaces it
// does not name; without it the log's first two interface names, in the
// order they appear, go to channels 0 and 1.
//
// Timing: the first frame goes when the play starts, each later one when its
// time stamp's distance from the first has passed, on absolute deadlines. A
// time stamp earlier than the one before goes right after that frame, and the
// gaps count on from it. --play-no-time ignores the time stamps (the frames
// go as fast as the interface takes them), --play-gap MS keeps at least MS
// milliseconds between two frames, --play-loop N plays the log N times ("i":
// until stopped), each pass right after the one before.
//
// The whole file is checked once every option has been taken, before
// anything else happens: a bad line ends the program with one line naming the
// line and what is wrong, and status 2. The file is not loaded: it is read
// again, a piece at a time, while it plays.
//
// The play starts when every channel it sends on is on the bus (key 4 or 5,
// the set-up with auto bus-on, --batch), and again at the next bus on after
// it ended. A bus off of one of its channels, x, or the end of the run stop
// it. It prints a line when it starts and one when it ends:
//
//   "Play: bus.log: 2000 frames in 10.000 s, can0 on channel 0, can1 on channel 1\n"
//   "Play done: 1000 frames on channel 0, 1000 on channel 1, 0 refused, 0 skipped;
//    late by 0.051 ms at the last frame, 0.420 ms at most\n"   (one line)
//
// A frame refused with status 2 is written again; other refusals are counted,
// the first shown. A batch run is held until the play ends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"
#include "driver/error_text.h"

bool TakePlayOption(const char *value, char *reason);
bool TakePlayMapOption(const char *value, char *reason);
bool TakePlayLoopOption(const char *value, char *reason);
bool TakePlayGapOption(const char *value, char *reason);
bool TakePlayNoTimeOption(const char *value, char *reason);
// Once every option is taken: the play options together, and the whole file.
bool CheckPlayOptions(char *reason);
// The file --play names; null without --play.
const char *PlayFilePath();

extern const Feature PLAY_FEATURE;

// ---- its hooks ----
// Opens the file for the run, unless text already holds a reason the run
// does not start; a channel the run does not set up, or a file
// that cannot be opened any more, puts the reason into text.
void PlayRunBegin(const RunConfig *config, ErrorText text);
void PlayLoopBegin();
void PlayBusOn(uint8_t channel);
void PlayBusOff(uint8_t channel);
void PlayLoopEnd();
void PlayRunEnd();
