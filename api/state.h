// The library's process-wide state, shared by its parts (api/*.cpp). The
// receive queue (receive/queue.h) has one consumer; here any thread that
// waits for events may be it, one at a time (the pump), under g_state's lock.
// It hands every object of a channel to that channel's ring of events, where
// the channel's receiving thread takes them.
//
// Locks, always taken in this order: g_control (open, set-up, release,
// close: one at a time), g_write (every write to the driver library, so that
// two threads never write at once), g_state.lock (everything below).
#pragma once
#include <cstdint>
#include <mutex>

#include "driver/error_text.h"
#include "platform/event.h"
#include "protocol/frame_clock.h"
#include "protocol/objects.h"

#include "zoruda2.h"

// A channel's ring holds this many events; what finds it full is counted and
// reported as one ZR_LOST event when there is room again.
constexpr unsigned RING_EVENTS = 4096;
// General errors' texts kept for zr_event_text.
constexpr unsigned GENERAL_TEXTS = 32;
// The waiters: one per channel, and the control thread waiting for answers.
constexpr unsigned ANSWER_WAITER = CHANNEL_COUNT;
constexpr unsigned WAITERS = CHANNEL_COUNT + 1;

struct ChannelState {
  bool used;                 // set up by a caller, until zr_release
  bool setupAnswered;        // the set-up answer came since the request
  bool handConfirmations;    // the caller asked for ZR_MODE_TX_CONFIRMATION
  uint32_t sent;             // frames the driver took since the set-up
  uint32_t confirmed;        // and confirmed
  zr_event ring[RING_EVENTS];
  unsigned head;             // oldest event
  unsigned count;
  uint32_t ringLost;         // events that found the ring full, not yet reported
};

struct LibraryState {
  std::mutex lock;
  bool open;
  bool closing;              // waiters leave at once
  bool pumping;              // a thread is the queue's consumer
  unsigned inside;           // threads inside zr_receive or an answer wait
  bool waiting[WAITERS];
  EventHandle wake[WAITERS]; // set when a waiter's condition may have changed
  ChannelState channel[CHANNEL_COUNT];
  FrameClock clock;          // the times zoruda2 gives the same objects
  uint32_t generalCount;     // general errors since process start
  char generalText[GENERAL_TEXTS][ERROR_TEXT_CHARS + 1];
};

extern LibraryState g_state;
extern std::mutex g_control;
extern std::mutex g_write;

// ---- events.cpp ----

// Creates the waiters' events once for the process; false when the system
// has none to give.
bool WakeEventsInit();

// Forgets every event and answer of the channels (at open and close).
void ResetChannels();

// Waits, with the lock held on entry and return, until ready(who) or
// timeoutMs have passed or the library closes. While no other thread does,
// this one takes the queue's objects to the channels' rings meanwhile.
// Returns ready(who).
typedef bool (*WaitCondition)(unsigned who);
bool WaitFor(std::unique_lock<std::mutex> &lock, unsigned who, WaitCondition ready,
             uint32_t timeoutMs);

// Takes the objects waiting in the queue to the channels (lock held), until
// the caller's channel (ANSWER_WAITER: none) holds half a ring.
void PumpQueue(uint8_t caller);

// Wakes every waiter (closing, a channel given up).
void WakeAll();

// Takes up to max events of the channel's ring.
unsigned TakeEvents(uint8_t channel, zr_event *events, unsigned max);

// ---- calls.cpp ----

// Longer than the driver's texts: the library's own name paths, and the
// folders a library was looked for in.
constexpr size_t LAST_ERROR_SIZE = 4096;

// The thread's last error.
void SetLastError(const char *text);
void FormatLastError(const char *format, ...) ZR_PRINTF_FORMAT(1, 2);
// Writes a request under g_write; false with the last error set when the
// driver refuses it.
bool WriteRequest(const uint8_t *request);
// Copies text into the caller's out (size bytes, cut to fit): ZR_OK, or
// ZR_ERROR with the reason when out is NULL or size 0.
int CopyOut(const char *text, char *out, size_t size);
