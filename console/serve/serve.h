// The server of the socketcand protocol (serve_codec.h): the program's
// channels as buses for network clients.
//
// A thread of its own accepts up to SERVE_MAX_CLIENTS connections (one more
// is told "< error ... >" and closed), reads their commands and writes what
// the main thread gives it. Everything that acts on the bus or on what a
// client gets is done on the main thread, in ServePoll: the thread hands the
// commands over through a small queue per client and wakes the main thread
// through the receive queue's consumer event (ConsumerWake); the main thread
// answers them, and writes the clients' frames, into an output buffer per
// client, which the thread sends. The thread never waits for the main thread
// and the main thread never for the thread or a client:
//
// - Frames to a client that does not keep up are dropped when its buffer is
//   full, and counted for that client (ServeGetCounts); the other clients,
//   the reader and the bus go on. An answer that finds no room even then
//   closes the connection (counted).
// - A client that gives commands faster than the main thread takes them is
//   not read meanwhile (TCP holds it back).
//
// Each client sees the frames of the channel it opened: in raw mode all of
// them, in BCM mode those its subscriptions pass. After the "< ok >" of
// rawmode, frames follow only SERVE_FRAMES_AFTER_OK_US later, and every
// message but "< hi >" and "< ok >" has a space before it: see docs/serve.md
// for the clients this is for.
//
// ServeStart, ServeFrame, ServePoll, ServeFlush, ServeGetCounts and ServeStop
// belong to the main thread. The clock is TxNowUs's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/serve/serve_codec.h"
#include "platform/socket.h"
#include "protocol/log_frame.h"
#include "protocol/objects.h"

constexpr unsigned SERVE_MAX_CLIENTS = 8;
// Each client's output buffer; frames leave the last SERVE_ANSWER_ROOM bytes
// to answers.
constexpr uint32_t SERVE_OUTPUT_BYTES = 256 * 1024;
constexpr uint32_t SERVE_ANSWER_ROOM = 4096;
// What the system may hold of a client's output beside it: enough for a
// full bus over a link of 100 ms round trip, and little enough that a client
// that falls behind loses frames here, counted, instead of seconds later.
constexpr int SERVE_SOCKET_SEND_BYTES = 64 * 1024;
// A client's subscriptions and its cyclic sends (BCM add).
constexpr unsigned SERVE_SUBSCRIPTIONS = 32;
constexpr unsigned SERVE_CYCLIC_SENDS = 16;
constexpr int64_t SERVE_FRAMES_AFTER_OK_US = 100000;
// The thread is woken for new output at most this often: on a full bus its
// sends (system calls) come in batches, and a frame that comes alone goes
// at once.
constexpr int64_t SERVE_WAKE_INTERVAL_US = 2000;
// How often the beacon goes out.
constexpr int64_t SERVE_BEACON_INTERVAL_US = 2000000;
constexpr uint16_t SERVE_BEACON_PORT = 42000;

struct ServeConfig {
  const char *address = SERVE_DEFAULT_ADDRESS; // IPv4
  uint16_t port = SERVE_DEFAULT_PORT;          // 0: one the system picks (ServePort)
  ServeBuses buses{};                          // the channels, by name
  bool readonly = false;                       // every sending command refused
  bool errorFrames = false;                    // raw mode gets "< error ... >" frames
  // The discovery beacon, a UDP datagram every SERVE_BEACON_INTERVAL_US to
  // beaconAddress:beaconPort (null: none), naming this server.
  const char *beaconAddress = nullptr;
  uint16_t beaconPort = SERVE_BEACON_PORT;
  const char *beaconName = "";        // the machine
  const char *beaconType = "";        // what serves
  const char *beaconDescription = ""; // the interface
};

// Starts listening and the thread. False, with the reason ("address in use",
// ...), when it cannot: nothing is left open then.
bool ServeStart(const ServeConfig *config, char reason[SOCKET_REASON_SIZE]);
bool ServeRunning();
// The port listened on (the one picked for port 0); 0 when not running.
uint16_t ServePort();

// A frame of the channel, at its wall-clock time (as the log has it): a
// received frame, a transmit confirmation, or an error frame (a status
// event). Formatted once per mode and added to each client that gets it; no
// system call. The clients hear of it at the next ServePoll or ServeFlush.
void ServeFrame(uint8_t channel, const TextFrame *frame, int64_t sec, uint32_t usec);

// What the clients' commands do on the bus, the row's way to the scheduler:
// each returns null when done, otherwise the reason, which the client is
// told. A client's cyclic sends end with it.
struct ServeActions {
  // Sends the frame once, now.
  const char *(*send)(uint8_t channel, const CanFrame *frame);
  // Starts a cyclic send, the first frame now; *job names it.
  const char *(*cyclicStart)(uint8_t channel, const CanFrame *frame, uint32_t periodUs, int *job);
  // New data for a cyclic send, from its next frame on; the period stays.
  const char *(*cyclicUpdate)(int job, const CanFrame *frame);
  void (*cyclicStop)(int job);
};

// Takes the clients' commands and does them through actions, gives the
// frames that subscriptions held back once due, and wakes the thread for
// what was written (ServeFlush). Returns the microseconds until something is
// due (INT64_MAX: nothing): a held frame, or a wake-up put off.
int64_t ServePoll(const ServeActions *actions);

// Wakes the thread when something was written for the clients since the
// last time and it waits, unless it was woken less than
// SERVE_WAKE_INTERVAL_US ago: then ServePoll tells when to come back. At
// most one system call.
void ServeFlush();

struct ServeClientCounts {
  bool connected;
  char peer[SOCKET_PEER_SIZE]; // "a.b.c.d:port"
  bool open;                   // a bus opened
  uint8_t channel;
  ServeMode mode;
  uint64_t frames; // frames written for it
  uint64_t lost;   // frames dropped for it: it did not keep up
};

struct ServeCounts {
  ServeClientCounts client[SERVE_MAX_CLIENTS];
  unsigned connected;
  uint64_t accepted; // connections served since the start
  uint64_t refused;  // connections turned away: too many
  uint64_t lost;     // frames dropped for clients, those gone included
  uint64_t closed;   // connections closed for not reading their answers
};

void ServeGetCounts(ServeCounts *counts);

// Ends the thread and every connection (what is written and can be sent at
// once is sent first) and the clients' cyclic sends. The counts stay until
// the next start.
void ServeStop(const ServeActions *actions);
