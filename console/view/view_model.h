// The live table's model: what the bus showed, by channel and identifier,
// with the figures the table and its header print. No output, no clock: every
// call that depends on time takes it (microseconds on one monotonic clock,
// the same for every call), so that the model can be driven by a test.
//
// Rows. One row per channel, identifier, frame format (standard, extended)
// and remote flag: the four together are the row's key, and frames that
// differ in any of them never share a row. A row holds its last frame's
// length and data, when each data byte last changed, the frames counted, the
// last period, and the frames of the last second. Rows are kept sorted by
// channel, then standard before extended, then identifier, then data before
// remote frames; a row keeps its place among the others for the whole run
// (rows never trade places by activity; a new identifier is inserted where it
// sorts). Finding a row is a binary search; a frame costs no allocation.
// Once VIEW_ROWS rows exist, frames of further keys are counted in
// unstoredFrames, not stored.
//
// Times. A frame's time is the caller's best estimate of when it was on the
// bus, on the clock of nowUs. A frame whose time is not after its row's
// previous one (frames taken together in one batch, stamps of two clocks)
// gives no period: the row keeps its last period, and its time never goes
// back. The same holds for the windows below.
//
// Rates. Frames (and bits) are counted in tenths of a second; a rate is the
// count of the ten whole tenths before the one nowUs lies in: the frames of
// exactly the last second, behind by less than a tenth. A frame dated before
// a window's newest tenth is counted in that tenth.
//
// Changes. A data byte that differs from the row's previous frame (or that a
// longer frame adds) is marked changed at the frame's time; the row's first
// frame marks nothing. A byte counts as changed for VIEW_CHANGE_US after.
// The row's data count as changed (for hiding rows whose data stand still)
// at its first frame and at every frame whose data or length differ from
// the frame before.
//
// Trails. Each row keeps its last VIEW_TRAIL frames as they came (times as
// given, never reordered), so that the newest VIEW_FOLLOW_FRAMES can be shown
// each with its delta to the frame before it.
//
// States. A channel's state (ViewStateOf) is followed through bus on, bus
// off and the status events: the time of its last change and how often it
// went to bus off.
//
// Counters are 64 bits wide: no count wraps in a run. The receive queue's
// drop count, a 32-bit total that may wrap, is unwrapped here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/objects.h"

constexpr unsigned VIEW_ROWS = 1024;
constexpr unsigned VIEW_TENTHS = 10;
// The tenths a window keeps: the whole ones a rate sums and the one counting.
constexpr unsigned VIEW_SLOTS = VIEW_TENTHS + 1;
constexpr int64_t VIEW_TENTH_US = 100000;
constexpr int64_t VIEW_CHANGE_US = 1000000;
constexpr int64_t VIEW_NEVER = INT64_MIN;
// The message area: the newest lines kept, each cut to this many characters.
constexpr unsigned VIEW_MESSAGES = 32;
constexpr unsigned VIEW_MESSAGE_CHARS = 200;
// A row's frames shown when it is followed; one more is kept for the delta
// of the oldest.
constexpr unsigned VIEW_FOLLOW_FRAMES = 20;
constexpr unsigned VIEW_TRAIL = VIEW_FOLLOW_FRAMES + 1;

// Counts of the last VIEW_TENTHS whole tenths of a second and the current one.
struct ViewWindow {
  int64_t newest; // index (time / VIEW_TENTH_US) of the newest tenth counted
  uint32_t counts[VIEW_SLOTS];
};

struct ViewRow {
  uint64_t key;      // sort key: channel, format, identifier, remote
  uint8_t channel;
  bool extended, remote;
  bool sent;         // the last frame was one this program sent
  uint32_t id;
  uint8_t dlc;       // data length code as received (0-15)
  uint8_t data[FRAME_DATA_WIDTH];
  int64_t changedUs[FRAME_DATA_WIDTH]; // VIEW_NEVER: not changed yet
  uint64_t count;
  int64_t lastUs;
  int64_t periodUs;  // -1 until a period was seen
  int64_t dataChangedUs; // the data's last change (the first frame's time at first)
  ViewWindow frames;
};

struct ViewTrailFrame {
  int64_t us;
  uint8_t dlc;
  bool sent;
  uint8_t data[FRAME_DATA_WIDTH];
};

// A row's last frames: a ring, newest at `newest`, `held` of them.
struct ViewTrail {
  ViewTrailFrame frames[VIEW_TRAIL];
  uint8_t newest, held;
};

// A channel's state in the header. OFF: not on the bus (never put on, or
// taken off by request); otherwise the last controller status event since
// bus on decides: bit 7 BUS_OFF, else bit 6 WARNING, else ON.
enum ViewChannelState : uint8_t { VIEW_OFF, VIEW_ON, VIEW_WARNING, VIEW_BUS_OFF };

struct ViewChannel {
  bool on;
  uint8_t status, chipError; // the last status event's bytes
  uint32_t bitrate;          // bit/s; 0: unknown (no load shown)
  ViewWindow rx, tx, bits;   // bits: of every frame on the wire, both ways
  uint64_t rxTotal, txTotal;
  uint64_t queueLost;        // unwrapped from the queue's 32-bit total
  uint32_t queueSeen;
  bool queueBaseline;        // queueSeen holds a report
  uint64_t overflows;        // receiver-overflow reports
  uint64_t overflowFrames;   // the frames they counted
  bool overflowUncounted;    // one of them lost frames it did not count
  uint64_t driverLost;       // the driver's counts at bus off, summed
  int64_t stateSinceUs;      // the state's last change; VIEW_NEVER: none yet
  uint64_t busOffs;          // changes to bus off
};

struct ViewMessage {
  char text[VIEW_MESSAGE_CHARS + 1];
  uint32_t repeats; // 1 + how often the same line came again right after it
};

struct ViewModel {
  unsigned channels;  // set up by the run: 1 or 2
  ViewChannel channel[CHANNEL_COUNT];
  unsigned rowCount;
  uint64_t keys[VIEW_ROWS];  // sorted
  uint16_t order[VIEW_ROWS]; // order[i]: the row of keys[i]
  ViewRow rows[VIEW_ROWS];   // in arrival order
  ViewTrail trails[VIEW_ROWS]; // trails[i]: rows[i]'s
  uint64_t unstoredFrames;   // frames of keys beyond VIEW_ROWS
  ViewMessage messages[VIEW_MESSAGES]; // a ring, newest at messageNewest
  unsigned messageCount, messageNewest;
  uint64_t messagesTotal;    // lines ever added (repeats not counted)
};

// Empties the model for a run with this many channels (at most CHANNEL_COUNT).
void ViewReset(ViewModel *model, unsigned channels);

// A frame on a channel: received, or sent by this program (a transmit
// confirmation, or a write where confirmations are off). Frames of a
// channel the model does not have count in unstoredFrames.
void ViewFrame(ViewModel *model, uint8_t channel, const CanFrame *frame, bool sent,
               int64_t timeUs);

// Bus on and bus off of a channel (the request taken by the driver). Bus on
// forgets the previous status event.
void ViewBusOn(ViewModel *model, uint8_t channel, int64_t timeUs);
void ViewBusOff(ViewModel *model, uint8_t channel, int64_t timeUs);

// A controller status event: its status byte (bit 7 bus off, bit 6 warning)
// and error code.
void ViewStatus(ViewModel *model, uint8_t channel, uint8_t status, uint8_t chipError,
                int64_t timeUs);

// The rows' counts, rates and periods start again from nothing; their data,
// change marks, ages and trails stay, and so does every figure of the
// channels (their rates measure the bus, their losses are never forgotten).
void ViewClearCounts(ViewModel *model);

// The channel's bit rate for the bus load (0: unknown).
void ViewBitrate(ViewModel *model, uint8_t channel, uint32_t bitrate);

// Losses. The receive queue's total of dropped objects of the channel, as it
// reports it (32 bits, may wrap): the first report after ViewReset is the
// baseline, so the caller reports once when the run begins. A receiver
// overflow report, with the frames it counts and whether it lost more than
// it counts. The driver's count of frames lost since bus on, reported at
// bus off: each report adds.
void ViewQueueDropped(ViewModel *model, uint8_t channel, uint32_t total);
void ViewOverflow(ViewModel *model, uint8_t channel, uint32_t lost, bool uncounted);
void ViewDriverLost(ViewModel *model, uint8_t channel, uint64_t lost);

// The frames the driver says the channel lost: what its overflow reports
// counted, or its bus-off reports if they say more (both count the same
// frames).
uint64_t ViewDriverFrames(const ViewChannel *channel);

// A text for the message area (status events, errors, the driver's answers
// that are not frames, as the line stream would show them): split at line
// ends, each line cut to VIEW_MESSAGE_CHARS; the oldest lines go first. A
// line equal to the newest one counts as its repeat.
void ViewAddMessage(ViewModel *model, const char *text, size_t length);

// The i-th row in table order (i < rowCount).
const ViewRow *ViewRowAt(const ViewModel *model, unsigned i);

// The row's slot in rows[] and trails[] (its place in arrival order).
inline unsigned ViewSlotOf(const ViewModel *model, const ViewRow *row) {
  return static_cast<unsigned>(row - model->rows);
}

// The k-th newest frame of a trail (k < held) and the time of the frame
// before it; false when the trail holds none before it (k + 1 == held).
const ViewTrailFrame *ViewTrailAt(const ViewTrail *trail, unsigned k);
bool ViewTrailBefore(const ViewTrail *trail, unsigned k, int64_t *us);

// The i-th newest message (0: the newest; i < messageCount).
const ViewMessage *ViewMessageAt(const ViewModel *model, unsigned i);

// Frames (or bits) of the last second, as of nowUs.
uint32_t ViewWindowSum(const ViewWindow *window, int64_t nowUs);

// Whether data byte i of the row counts as changed at nowUs.
bool ViewByteChanged(const ViewRow *row, unsigned i, int64_t nowUs);

ViewChannelState ViewStateOf(const ViewChannel *channel);

// The bus load of the last second in tenths of a percent, rounded; 0 with
// no bit rate. The bits are protocol/frame_bits.h's, as the statistics count
// them, so both show the same figure.
uint32_t ViewLoadTenths(const ViewChannel *channel, int64_t nowUs);
