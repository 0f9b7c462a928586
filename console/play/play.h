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
#include "display/frame_text.h"
#include "driver/error_text.h"

// The longest line of a log, line end not counted.
constexpr size_t PLAY_LINE_CHARS = 400;
// The longest interface name in a log (Linux's IFNAMSIZ less the terminator).
constexpr size_t PLAY_NAME_CHARS = 15;

struct PlayLine {
  int64_t timeUs;                     // time stamp, microseconds
  char name[PLAY_NAME_CHARS + 1];
  TextFrame frame;
};

// Reads one line (without its line end). True for a frame line, with *line
// filled; false with *reason null for a comment, with the reason for a line
// that begins like a frame and is not one.
bool ParsePlayLine(const char *text, size_t length, PlayLine *line, const char **reason);

// The deadlines of a play: the first frame at start, every later one at its
// time stamp's distance from the frame the gaps count from (the first, or
// the first after a time stamp went back or a new pass began, which follows
// the frame before at once), at least gapUs after the frame before; with
// noTime every frame at once after the one before (plus the gap).
struct PlayTiming {
  bool first;   // the next frame is the play's first
  bool newPass; // the next frame begins another pass of the log
  int64_t start;
  int64_t refStamp, refDeadline;
  int64_t lastStamp;
  int64_t previous; // the deadline of the frame before
};
void PlayTimingStart(PlayTiming *timing, int64_t start);
int64_t PlayDeadline(PlayTiming *timing, int64_t stamp, bool noTime, int64_t gapUs);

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
