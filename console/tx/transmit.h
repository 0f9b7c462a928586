// The transmit scheduler: every frame that a feature of the run sends (a log
// played back, chosen frames, periodic ones) goes to the driver through here,
// on the main thread, at its deadline; the test frames of keys 6 and 7 go
// through here at once (TxWriteNow).
//
// A stream is a sequence of frames that go out in order. Its source hands
// the scheduler one frame at a time, each with an absolute deadline on the
// scheduler's clock (TxNowUs), so that a sequence computed from a start time
// does not drift however late one frame was:
//
//   next(cookie, &frame)          the stream's next frame; false: it has ended
//   done(cookie, &frame, outcome, atUs, text)
//                                 what became of the frame: sent (the driver
//                                 took it at atUs), full (status 2, the
//                                 interface's transmit FIFO is full: it is
//                                 written again TX_RETRY_US later, and the
//                                 stream's later frames wait behind it), or
//                                 refused (any other status, its name in
//                                 text: the frame is dropped, the stream goes
//                                 on)
//
//   confirmed(cookie, onBus, atUs)   (optional) on a channel set up with
//                                 transmit confirmation, what became of a
//                                 frame the driver took: confirmed on the bus
//                                 (onBus, at atUs), or never to be (false).
//                                 It may come after the stream has ended.
//                                 atUs is the confirmation's time stamp in
//                                 microseconds of the driver's clock, or, on a
//                                 channel without time stamps, when the
//                                 console took it (TxNowUs): differences of a
//                                 channel's times are periods on the bus.
//
// Confirmations. A driver confirms a channel's frames in the order they were
// written (the driver-library contract). The scheduler keeps the frames of a
// channel set up with transmit confirmation that the driver took and has not
// confirmed yet, whoever wrote them (a stream, TxWriteNow), and gives each
// confirmation to the oldest of them that is the frame confirmed (the oldest
// of all when none is): the frames before that one are never confirmed (their
// confirmations were lost). A channel's next bus on gives up the frames it
// still keeps. At most TX_UNCONFIRMED_MAX frames of a channel wait so; a
// stream's frame waits meanwhile.
//
// Of the frames that are due, the one with the earliest deadline goes first.
// The command loop calls TxDue (through ActivitiesDue) every pass and waits
// no longer than it says: a deadline further off than a few milliseconds is
// left to the loop's own wait, which ends a little early, and the last stretch
// is slept here finely (platform/timer.h), so a frame leaves within about
// 0.1 ms of its time without the loop ever spinning. One call writes a bounded
// number of frames, so keys and the display go on under any load.
#pragma once
#include <cstdint>

#include "console/feature.h"
#include "driver/error_text.h"
#include "protocol/objects.h"

// Its row of the feature table (tx_row.cpp).
extern const Feature TX_FEATURE;

// How long a frame refused with status 2 waits before it is written again.
constexpr int64_t TX_RETRY_US = 1000;
// The most streams at a time.
constexpr unsigned TX_MAX_STREAMS = 24;
constexpr int TX_NO_STREAM = -1;

struct TxFrame {
  uint8_t channel;
  CanFrame frame;
  int64_t deadlineUs; // on the TxNowUs clock
};

enum TxOutcome { TX_SENT, TX_FULL, TX_REFUSED };

struct TxSource {
  bool (*next)(unsigned cookie, TxFrame *frame);
  void (*done)(unsigned cookie, const TxFrame *frame, TxOutcome outcome, int64_t atUs,
               const ErrorText text);
  void (*confirmed)(unsigned cookie, bool onBus, int64_t atUs) = nullptr;
};

// The frames of a channel that wait for their confirmations, at most.
constexpr unsigned TX_UNCONFIRMED_MAX = 4096;

// Frames taken by the driver (sent: its transmit queue took them), refused
// and retried per channel since the start of the run.
struct TxCounters {
  uint64_t sent;
  uint64_t sentBits; // the taken frames' length on the wire (protocol/frame_bits.h)
  uint64_t refused;
  uint64_t retries; // writes refused with status 2 (and tried again)
};

// The scheduler's way to the driver: writes a transmit request and returns
// the driver's status (QZ_OK: taken). The run's is WriteDriverObjectStatus
// (driver/binding.h); a test sets its own, null sets the run's back.
using TxWrite = uint16_t (*)(const uint8_t *request, ErrorText text);
void TxSetWrite(TxWrite write);

// Told of every frame the driver took for sending, the scheduler's and
// TxWriteNow's (a live display's rows); null: none.
using TxWrittenHook = void (*)(uint8_t channel, const CanFrame *frame);
void TxSetWrittenHook(TxWrittenHook hook);

// Writes a transmit request at once, ahead of every stream (the test frames
// of keys 6 and 7): through the same write, and counted in its channel's
// sent frames when the driver takes it. A refusal is neither retried nor
// counted; the status tells it. The request goes out byte for byte as given.
// It waits for its confirmation as the streams' frames do; when
// TX_UNCONFIRMED_MAX wait already, the oldest is given up for it.
uint16_t TxWriteNow(const uint8_t *request, ErrorText text);

// Microseconds on a monotonic clock; 0 is some moment before the first call.
int64_t TxNowUs();

// Starts a stream: asks its source for the first frame at once. Returns the
// stream's number, or TX_NO_STREAM when the source has no frame or the table
// is full. The source and cookie must stay valid while the stream runs.
int TxStreamStart(const TxSource *source, unsigned cookie);

// Stops a stream; a frame it has waiting is dropped, without a call to done.
// Stopping TX_NO_STREAM or a stream that has ended does nothing.
void TxStreamStop(int stream);

// True while the stream has a frame waiting.
bool TxStreamRunning(int stream);

// The console's view of the bus: a channel is on the bus from an accepted
// bus-on request (or its set-up with auto bus-on) to an accepted bus-off
// request.
void TxSetOnBus(uint8_t channel, bool on);
bool TxOnBus(uint8_t channel);

const TxCounters *TxCountersOf(uint8_t channel);

// Whether the channel is set up with transmit confirmation (the run's
// set-up; a test sets it).
void TxSetConfirming(uint8_t channel, bool on);
bool TxConfirming(uint8_t channel);

// What the console knows of a channel's controller: its last status event
// since the channel went on the bus.
struct TxBusState {
  bool known;        // a status event came
  uint8_t status;    // CHIP_STATUS_BUS_OFF, CHIP_STATUS_WARNING
  uint8_t chipError; // the controller's error code (an SJA1000's error code capture)
  uint8_t state;     // ReadChipState: CHIP_STATE_ACTIVE ... CHIP_STATE_WARNING_OR_PASSIVE
};
const TxBusState *TxBusStateOf(uint8_t channel);
// The error code is an ACK error while sending: no node took the frame.
bool TxNoAck(uint8_t chipError);

// Every object the console takes (HandleObject): transmit confirmations,
// controller status events, the set-ups' time-stamp resolutions.
void TxObject(const uint8_t *object);

// The end of the run: from now on nothing is written. TxSettled then says
// when every frame a stream wrote that waits for its confirmation
// (a source with a confirmed callback) has it, or has waited
// CONFIRM_WAIT_US (console/tx/confirm_wait.h) with no confirmation on its
// channel meanwhile: the run's end need wait no longer.
void TxHalt();
bool TxSettled();

// A batch run held by a feature whose frames are sent is
// released a moment after its last frame and once no end line waits for
// confirmations (console/tx/confirm_wait.h), so that the frames' confirmations
// are shown before the run ends.
void TxBatchHold();
void TxBatchReleaseSoon();

// ---- its hooks ----
// The run begins: no stream, no frame waiting, no channel confirming.
void TxRunBegin();
// A channel went on the bus: the frames it still keeps unconfirmed are given
// up (never to be confirmed), its controller's state forgotten.
void TxBusOn(uint8_t channel);
RunHoldState TxHolds();
// A frame was refused in this run.
bool TxFailed();
// Writes what is due; returns the milliseconds the loop may wait, 0 when it
// should come back at once, ACTIVITY_NOTHING_DUE when nothing waits. After
// TxHalt: the time until TxSettled may change.
uint32_t TxDue();
// Every stream stopped, the timer's resolution given back.
void TxLoopEnd();
