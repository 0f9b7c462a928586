// --send CH:FRAME[@PERIOD[xCOUNT]]: frames of the user's choosing, in the
// notation of the Linux tools' cansend with a channel in front
// (display/frame_text.h):
//
//   --send 0:123#DEADBEEF          standard frame on channel 0
//   --send 1:1ABCDEF0#R            extended remote frame on channel 1
//   --send 0:7FF#R4                remote frame asking for 4 bytes
//   --send 0:123#11.22.33          '.' between data bytes
//   --send 0:18FE0100#0102030405060708@100ms      every 100 ms
//   --send 0:123#01@10msx500       every 10 ms, 500 frames in all
//
// PERIOD is a number with an optional fraction and the unit ms or s
// (0.1 ms to 3600 s: "@2.5ms", "@1s"); COUNT (1 to 4294967295) follows an
// "x", after an optional blank, and needs a period. Up to SEND_MAX options.
//
// Each frame is sent whenever its channel goes on the bus (key 4 or 5 taken
// by the driver, the set-up with auto bus-on, --batch). A periodic send then
// goes on at the start time plus whole periods, whatever the lateness of one
// frame, until its count is reached, its channel goes off the bus (key r or
// t) or the run ends; then, after its frames' confirmations, one line tells
// how many frames the driver took, how many it confirmed on the bus, and the
// period achieved between the confirmations:
//
//   "Send 0:123#01@10msx500: 500 queued, 500 on the bus, 0 refused; period
//    min 9.900 ms, mean 10.000 ms, max 10.100 ms"   (one line)
//
// On a channel without transmit confirmation nothing is known to be on the
// bus: "500 taken by the driver, 0 refused; period ..." (between the
// writes). ", N missing" follows the refused when frames did not reach the
// bus (of a counted send: of those asked for; of one without a count: of
// those taken); a single frame gets the line only then. A send that has had
// nothing on the bus (or, without confirmations, nothing taken) for
// CONFIRM_WAIT_US says so once, with what is known:
//
//   "Send 0:123#11@10msx50: no frame on the bus for 1 s: 32 queued, 0 on the
//    bus; FIFO full, error passive, no ACK"
//
// It starts afresh at the channel's next bus on. A refused frame (a status
// other than 2) is shown in a line of its own, the first of each send only,
// and counted; status 2 is tried again. In a batch run the single and counted
// sends hold the run until they are done or have stalled. At the end of the
// loop the frames missing are totalled ("Send: 50 frames missing in all"),
// and the run has failed.
#pragma once
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"
#include "driver/error_text.h"
#include "protocol/objects.h"

constexpr unsigned SEND_MAX = 16;
// The longest --send value kept for the lines that name it.
constexpr unsigned SEND_TEXT_CHARS = 63;

struct SendSpec {
  uint8_t channel;
  CanFrame frame;
  uint32_t periodUs; // 0: once
  uint32_t count;    // 0: until stopped
  char text[SEND_TEXT_CHARS + 1];
};

// Reads one --send value. Null on success, otherwise the reason.
const char *ParseSendSpec(const char *value, SendSpec *spec);

bool TakeSendOption(const char *value, char *reason);

extern const Feature SEND_FEATURE;

// A send entered during the run (the view's prompt): goes out at once on its
// channel, which must be set up and on the bus; a periodic one goes on as
// one of the options would, until its count, a bus off, S or the run's end.
// It is not sent again at a later bus on. Null when started, otherwise the
// reason.
const char *SendEnter(const SendSpec *spec);

// ---- its hooks ----
// A line entered at a prompt: a --send value, read and started (SendEnter).
const char *SendEntered(const char *line);
// Stops every periodic send running (each tells its line); returns how many.
unsigned SendStopPeriodic();
// A line for each periodic send running (and each send whose line waits for
// its confirmations), at most `most`, for a live display: "send
// 0:123#01@10ms: 523 queued, 522 on the bus, period 10.001 ms" (the mean
// period, once two frames were confirmed); one that has stalled marked
// (FEATURE_LINE_MARK) and "; stalled 3 s: error passive, no ACK" added.
// Returns how many.
unsigned SendRunningLines(char lines[][FEATURE_LINE_SIZE], unsigned most);
// A send on a channel that the run does not set up: the reason in text.
void SendRunBegin(const RunConfig *config, ErrorText text);
void SendLoopBegin();
void SendBusOn(uint8_t channel);
void SendBusOff(uint8_t channel);
// Prints the stall lines and the end lines whose time has come; the
// microseconds until the next look.
int64_t SendDueUs();
// Frames of this run's sends are missing.
bool SendFailed();
void SendLoopEnd();
