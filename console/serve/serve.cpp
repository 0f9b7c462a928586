/*
 * Serves CAN frames and commands to network clients. A server thread accepts connections, cuts
 * each client's input into commands and sends its output, while the main thread carries out the
 * commands, writes answers and serves frames. Each client slot has a Shared part holding two
 * single-writer rings: an output byte ring (head written by the main thread, tail by the thread)
 * and a command ring (commandWrite written by the thread, commandRead by the main thread),
 * published with release/acquire. ServeFlush wakes the thread's socket wait, at most once per
 * SERVE_WAKE_INTERVAL_US. ServeStart begins the thread, which optionally sends an XML beacon by
 * datagram; ServeStop ends it and drains the connect and gone entries.
 */
#include "console/serve/serve.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "console/serve/serve_subscription.h"
#include "console/tx/transmit.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "receive/queue.h"

namespace {

// Unparsed input of one client. Reading stops while this buffer is full (WantsInput).
constexpr size_t INPUT_BYTES = 4096;
// A client's queue of commands to the main thread; the last slot is kept
// for the word that the client has gone.
constexpr uint32_t COMMAND_SLOTS = 32;
// The thread looks at the time (beacon, held frames) at least this often.
constexpr uint32_t LONGEST_WAIT_MS = 1000;
// How long ServeStop waits for the thread.
constexpr uint32_t STOP_WAIT_MS = 5000;
// Pieces of the beacon text that would not fit are dropped (Put, PutEscaped).
constexpr size_t BEACON_BYTES = 1024;

// With a power-of-two size, head & (size-1) indexes the ring. The free-running 32-bit counters
// then stay consistent across their wrap, and head - tail is always the byte count.
static_assert((SERVE_OUTPUT_BYTES & (SERVE_OUTPUT_BYTES - 1)) == 0, "a power of two");

// ENTRY_CONNECTED and ENTRY_GONE bracket a connection's commands in its slot's ring.
enum EntryKind : uint8_t { ENTRY_COMMAND, ENTRY_CONNECTED, ENTRY_GONE };

struct Entry {
  EntryKind kind;
  ServeCommand command; // ENTRY_CONNECTED: the peer in command.reason
};

// What both threads share of a client slot. Each index is written by one
// side: head, the hold, closeAt and closing by the main thread; tail and
// commandWrite by the server thread; commandRead by the main thread. busy is
// set by the thread when it takes a connection into the slot and cleared by
// the main thread once it has heard that the connection is gone.
struct Shared {
  std::atomic<bool> busy;
  std::atomic<uint32_t> head, tail;
  // Output past holdAt waits until holdUntil (frames after rawmode's ok).
  std::atomic<uint32_t> holdAt;
  std::atomic<int64_t> holdUntil;
  // The connection ends once the output up to closeAt is sent, or at once
  // with closeNow (a client that reads nothing would never take it).
  std::atomic<uint32_t> closeAt;
  std::atomic<bool> closing, closeNow;
  std::atomic<uint32_t> commandWrite, commandRead;
  // Indexed by counter % COMMAND_SLOTS. Full when commandWrite - commandRead reaches
  // COMMAND_SLOTS.
  Entry entries[COMMAND_SLOTS];
  char output[SERVE_OUTPUT_BYTES];
};

// The thread's own of a slot.
struct ServerSide {
  bool open;
  SocketHandle socket;
  ServeTokenizer tokenizer;
  ServeSession session;
  char input[INPUT_BYTES];
  size_t inputLength;
  bool blocked; // the last send found no room: wait until it is writable
};

// A cyclic send a client started, keyed by identifier and the extended flag. `job` is the handle
// from cyclicStart, passed back to cyclicUpdate and cyclicStop.
struct Cyclic {
  uint32_t id;
  bool extended;
  int job;
};

// The main thread's own of a slot.
struct MainSide {
  bool active; // between the words connected and gone
  // The main thread's own record of Close. After it, commands are dropped unanswered and no frames
  // are served.
  bool closing;
  char peer[SOCKET_PEER_SIZE];
  // Set by an open command. Frames are served only once the slot is open, and only for its
  // channel.
  bool open;
  uint8_t channel;
  ServeMode mode;
  ServeSubscription subscriptions[SERVE_SUBSCRIPTIONS];
  unsigned subscriptionCount;
  Cyclic cyclic[SERVE_CYCLIC_SENDS];
  unsigned cyclicCount;
  // Frames appended to the output, and frames dropped for lack of room.
  uint64_t frames, lost;
};

Shared g_shared[SERVE_MAX_CLIENTS];
ServerSide g_server[SERVE_MAX_CLIENTS];
MainSide g_main[SERVE_MAX_CLIENTS];

ServeConfig g_config;
ServeBuses g_buses;
bool g_running;
SocketHandle g_listener = NO_SOCKET;
SocketHandle g_beacon = NO_SOCKET;
char g_beaconText[BEACON_BYTES];
size_t g_beaconLength;
SocketWakeHandle g_wake = NO_SOCKET_WAKE;
EventHandle g_stopped = NO_EVENT;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_threadWaiting{false};
// Atomic because the thread counts refusals and the main thread reads them.
std::atomic<uint64_t> g_refused{0};
bool g_dirty; // main thread: something for the thread since the last wake
// Starts at INT64_MIN / 2, so the first flush may wake without now - g_wokenAt overflowing.
int64_t g_wokenAt;
uint64_t g_accepted, g_lostGone, g_closed;

// ---- the main thread's side ----

uint32_t Used(const Shared &s) {
  // Bytes written but not yet sent. Acquiring tail ensures bytes are overwritten only after the
  // thread has sent them.
  return s.head.load(std::memory_order_relaxed) - s.tail.load(std::memory_order_acquire);
}

// Adds bytes to the slot's output; false when they do not fit (frames leave
// SERVE_ANSWER_ROOM free for answers).
bool Append(unsigned slot, const char *text, size_t length, bool frame) {
  Shared &s = g_shared[slot];
  uint32_t room = SERVE_OUTPUT_BYTES - Used(s);
  uint32_t keep = frame ? SERVE_ANSWER_ROOM : 0;
  // room < keep is tested first, so room - keep cannot wrap around as unsigned.
  if (room < keep || length > room - keep)
    return false;
  uint32_t head = s.head.load(std::memory_order_relaxed);
  uint32_t at = head & (SERVE_OUTPUT_BYTES - 1);
  // Splits a piece across the ring's end. Example: 10 bytes before the end and length 25 puts 10
  // bytes at the end and 15 at the start.
  size_t first = length < SERVE_OUTPUT_BYTES - at ? length : SERVE_OUTPUT_BYTES - at;
  memcpy(s.output + at, text, first);
  memcpy(s.output, text + first, length - first);
  // The release store makes the copied bytes visible before the thread sees the new head.
  s.head.store(head + static_cast<uint32_t>(length), std::memory_order_release);
  g_dirty = true;
  return true;
}

// The connection ends once what it has been given is sent, or at once.
void Close(unsigned slot, bool now) {
  Shared &s = g_shared[slot];
  g_main[slot].closing = true;
  // closeAt = head, so everything appended so far, including a last answer, goes out before the
  // connection ends. The relaxed stores are published by the release store of closing.
  s.closeAt.store(s.head.load(std::memory_order_relaxed), std::memory_order_relaxed);
  s.closeNow.store(now, std::memory_order_relaxed);
  s.closing.store(true, std::memory_order_release);
  g_dirty = true;
}

// OK is sent as SERVE_OK; echo and error answers get a leading space. If even an answer does not
// fit, the client is not reading: the connection closes at once and is counted in g_closed.
void Answer(unsigned slot, ServeReply reply, const char *reason) {
  char text[SERVE_REASON_SIZE + 16];
  size_t n = 0;
  switch (reply) {
  case SERVE_REPLY_NONE:
    return;
  case SERVE_REPLY_OK:
    n = sizeof SERVE_OK - 1;
    memcpy(text, SERVE_OK, n);
    break;
  case SERVE_REPLY_ECHO:
    text[0] = ' ';
    memcpy(text + 1, SERVE_ECHO, sizeof SERVE_ECHO - 1);
    n = sizeof SERVE_ECHO;
    break;
  case SERVE_REPLY_ERROR:
    text[0] = ' ';
    n = 1 + ServeFormatError(reason, text + 1, sizeof text - 1);
    break;
  }
  if (!Append(slot, text, n, false)) {
    ++g_closed;
    Close(slot, true);
  }
}

void Served(unsigned slot, const char *text, size_t length) {
  if (Append(slot, text, length, true))
    ++g_main[slot].frames;
  else
    ++g_main[slot].lost;
}

// Linear search by identifier and the extended flag.
Cyclic *FindCyclic(MainSide &m, const CanFrame &frame) {
  for (unsigned i = 0; i < m.cyclicCount; ++i)
    if (m.cyclic[i].id == frame.id && m.cyclic[i].extended == frame.extended)
      return &m.cyclic[i];
  return nullptr;
}

void RemoveCyclic(MainSide &m, Cyclic *c, const ServeActions *actions) {
  if (actions != nullptr && actions->cyclicStop != nullptr)
    actions->cyclicStop(c->job);
  *c = m.cyclic[--m.cyclicCount];
}

ServeSubscription *FindSubscription(MainSide &m, const CanFrame &frame) {
  for (unsigned i = 0; i < m.subscriptionCount; ++i)
    if (m.subscriptions[i].id == frame.id && m.subscriptions[i].extended == frame.extended)
      return &m.subscriptions[i];
  return nullptr;
}

const char *const NOT_SERVED = "sending is not served here";

// Does a client's command; the reason when it could not be done.
const char *Act(unsigned slot, const ServeCommand &c, const ServeActions *actions) {
  MainSide &m = g_main[slot];
  switch (c.action) {
  case SERVE_ACT_NONE:
    return nullptr;
  case SERVE_ACT_OPEN:
    m.open = true;
    m.channel = c.channel;
    m.mode = c.mode;
    return nullptr;
  case SERVE_ACT_MODE:
    m.mode = c.mode;
    return nullptr;
  case SERVE_ACT_SEND:
    if (actions == nullptr || actions->send == nullptr)
      return NOT_SERVED;
    return actions->send(m.channel, &c.frame);
  // A send with the same identifier is stopped and removed first. The count check therefore sees
  // the freed place.
  case SERVE_ACT_ADD: {
    if (actions == nullptr || actions->cyclicStart == nullptr)
      return NOT_SERVED;
    if (Cyclic *old = FindCyclic(m, c.frame))
      RemoveCyclic(m, old, actions);
    if (m.cyclicCount == SERVE_CYCLIC_SENDS)
      return "too many cyclic sends on this connection";
    int job;
    // If the start fails, nothing is recorded.
    if (const char *why = actions->cyclicStart(m.channel, &c.frame, c.periodUs, &job))
      return why;
    m.cyclic[m.cyclicCount++] = Cyclic{c.frame.id, c.frame.extended, job};
    return nullptr;
  }
  case SERVE_ACT_UPDATE: {
    // The lookup comes before the check for actions, so "no cyclic send" takes precedence over
    // NOT_SERVED.
    Cyclic *cyclic = FindCyclic(m, c.frame);
    if (cyclic == nullptr)
      return "no cyclic send of this identifier (add it first)";
    if (actions == nullptr || actions->cyclicUpdate == nullptr)
      return NOT_SERVED;
    return actions->cyclicUpdate(cyclic->job, &c.frame);
  }
  case SERVE_ACT_DELETE: {
    Cyclic *cyclic = FindCyclic(m, c.frame);
    if (cyclic == nullptr)
      return "no cyclic send of this identifier";
    RemoveCyclic(m, cyclic, actions);
    return nullptr;
  }
  case SERVE_ACT_SUBSCRIBE:
  case SERVE_ACT_FILTER: {
    // Subscribe and filter share the same handling: an existing subscription of the identifier is
    // updated in place, otherwise a new one is added.
    ServeSubscription *s = FindSubscription(m, c.frame);
    if (s == nullptr) {
      if (m.subscriptionCount == SERVE_SUBSCRIPTIONS)
        return "too many subscriptions on this connection";
      s = &m.subscriptions[m.subscriptionCount++];
    }
    ServeSubscriptionSet(s, &c);
    return nullptr;
  }
  case SERVE_ACT_UNSUBSCRIBE: {
    ServeSubscription *s = FindSubscription(m, c.frame);
    if (s == nullptr)
      return "no subscription of this identifier";
    *s = m.subscriptions[--m.subscriptionCount];
    return nullptr;
  }
  }
  return nullptr;
}

void Take(unsigned slot, const Entry &e, const ServeActions *actions) {
  MainSide &m = g_main[slot];
  // A new connection: the main side is reset fully and the peer text from the hello is kept.
  if (e.kind == ENTRY_CONNECTED) {
    m = MainSide{};
    m.active = true;
    snprintf(m.peer, sizeof m.peer, "%.*s", int{SOCKET_PEER_SIZE - 1}, e.command.reason);
    ++g_accepted;
    return;
  }
  if (e.kind == ENTRY_GONE) {
    // Stops every cyclic send, always taking entry 0, since swap-removal refills it.
    while (m.cyclicCount > 0)
      RemoveCyclic(m, &m.cyclic[0], actions);
    g_lostGone += m.lost;
    m.active = false;
    // Cleared last, with release. Accept reuses the slot only after the main side has finished
    // with the old connection.
    g_shared[slot].busy.store(false, std::memory_order_release);
    return;
  }
  if (m.closing)
    return;
  const ServeCommand &c = e.command;
  const char *why = Act(slot, c, actions);
  if (why != nullptr)
    Answer(slot, SERVE_REPLY_ERROR, why);
  else
    Answer(slot, c.reply, c.reason);
  // After the ok of raw mode, frames wait SERVE_FRAMES_AFTER_OK_US. holdAt is the head just after
  // the ok, so the ok goes at once and only the frames behind it wait.
  if (why == nullptr && c.action == SERVE_ACT_MODE && c.mode == SERVE_RAW) {
    Shared &s = g_shared[slot];
    s.holdUntil.store(TxNowUs() + SERVE_FRAMES_AFTER_OK_US, std::memory_order_relaxed);
    s.holdAt.store(s.head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Published with the next store of head.
  }
  // The close comes after the answer, so closeAt includes that answer.
  if (c.close && !m.closing)
    Close(slot, false);
}

// ---- the server thread ----

struct ThreadState {
  bool pushed; // commands handed over in this pass: wake the main thread
};

// TakeInput and WantsInput require more than 1 free slot. This keeps the last slot for ENTRY_GONE,
// since Push itself does not check for room.
uint32_t CommandRoom(const Shared &s) {
  return COMMAND_SLOTS - (s.commandWrite.load(std::memory_order_relaxed) -
                          s.commandRead.load(std::memory_order_acquire));
}

void Push(unsigned slot, EntryKind kind, const ServeCommand *command, ThreadState *t) {
  Shared &s = g_shared[slot];
  uint32_t at = s.commandWrite.load(std::memory_order_relaxed);
  Entry &e = s.entries[at % COMMAND_SLOTS];
  e.kind = kind;
  if (command != nullptr)
    e.command = *command;
  // The release store makes the entry visible before ServePoll's acquire load sees the new
  // commandWrite.
  s.commandWrite.store(at + 1, std::memory_order_release);
  t->pushed = true;
}

// The socket closes here, but the slot stays busy until the main thread takes ENTRY_GONE.
void Gone(unsigned slot, ThreadState *t) {
  ServerSide &c = g_server[slot];
  SocketClose(c.socket);
  c.socket = NO_SOCKET;
  c.open = false;
  Push(slot, ENTRY_GONE, nullptr, t);
}

// Where the output that may go now ends.
uint32_t SendLimit(const Shared &s, int64_t now) {
  uint32_t tail = s.tail.load(std::memory_order_relaxed);
  uint32_t limit = s.head.load(std::memory_order_acquire);
  if (now < s.holdUntil.load(std::memory_order_relaxed)) {
    uint32_t holdAt = s.holdAt.load(std::memory_order_relaxed);
    // Limits are compared as distances from tail, so the comparison holds across the wrap.
    // Example: tail 0xFFFFFFF0, head 0x10, holdAt 0x08 give distances 0x20 and 0x18, so the limit
    // becomes holdAt.
    if (holdAt - tail < limit - tail)
      limit = holdAt;
  }
  if (s.closing.load(std::memory_order_acquire)) {
    uint32_t closeAt = s.closeAt.load(std::memory_order_relaxed);
    if (closeAt - tail < limit - tail)
      limit = closeAt;
  }
  return limit;
}

// Sends what may go; false when the connection is gone.
bool SendOutput(unsigned slot, int64_t now) {
  Shared &s = g_shared[slot];
  ServerSide &c = g_server[slot];
  uint32_t limit = SendLimit(s, now);
  uint32_t tail = s.tail.load(std::memory_order_relaxed);
  // With closeNow, nothing more is sent.
  bool sending = !(s.closing.load(std::memory_order_acquire) &&
                   s.closeNow.load(std::memory_order_relaxed));
  // Each pass sends the contiguous piece up to the ring's end or the limit. A partial send marks
  // the socket blocked until the wait reports it writable.
  while (sending && !c.blocked && tail != limit) {
    uint32_t at = tail & (SERVE_OUTPUT_BYTES - 1);
    uint32_t size = limit - tail;
    if (size > SERVE_OUTPUT_BYTES - at)
      size = SERVE_OUTPUT_BYTES - at;
    int n = SocketSend(c.socket, s.output + at, size);
    if (n == SOCKET_FAILED)
      return false;
    tail += static_cast<uint32_t>(n);
    // Releasing tail lets the main thread reuse the bytes just sent.
    s.tail.store(tail, std::memory_order_release);
    c.blocked = static_cast<uint32_t>(n) < size;
  }
  // False once a closing connection is told to end now or has sent everything up to closeAt. The
  // caller then calls Gone.
  return !(s.closing.load(std::memory_order_acquire) &&
           (s.closeNow.load(std::memory_order_relaxed) ||
            tail == s.closeAt.load(std::memory_order_relaxed)));
}

// Whether output waits that may be sent at once.
bool Sendable(unsigned slot, int64_t now) {
  const Shared &s = g_shared[slot];
  return !g_server[slot].blocked && SendLimit(s, now) != s.tail.load(std::memory_order_relaxed);
}

// Cuts the client's input into commands while its queue has room.
void TakeInput(unsigned slot, ThreadState *t) {
  Shared &s = g_shared[slot];
  ServerSide &c = g_server[slot];
  size_t at = 0;
  // Stops at an incomplete message (SERVE_TOKEN_NONE) or when the ring is nearly full. Other
  // tokens become refusal commands, answered as errors.
  while (at < c.inputLength && !c.session.over && CommandRoom(s) > 1) {
    size_t used;
    ServeToken token = ServeTokenize(&c.tokenizer, c.input + at, c.inputLength - at, &used);
    at += used;
    ServeCommand command;
    if (token == SERVE_TOKEN_MESSAGE)
      ServeSessionTake(&c.session, &g_buses, c.tokenizer.text, c.tokenizer.length, &command);
    else if (token != SERVE_TOKEN_NONE)
      ServeSessionRefuse(token, &command);
    else
      break;
    Push(slot, ENTRY_COMMAND, &command, t);
  }
  if (c.session.over)
    at = c.inputLength; // nothing more is taken from it
  // The unparsed rest moves to the buffer's front for the next read.
  memmove(c.input, c.input + at, c.inputLength - at);
  c.inputLength -= at;
}

bool WantsInput(unsigned slot) {
  const ServerSide &c = g_server[slot];
  // Reading pauses while input or commands are backed up. ServePoll sets g_dirty as it takes
  // commands, so the thread is woken to read again.
  return c.inputLength < INPUT_BYTES && CommandRoom(g_shared[slot]) > 1;
}

void Accept(ThreadState *t) {
  char peer[SOCKET_PEER_SIZE];
  SocketHandle socket;
  // Accepts every pending connection in one pass.
  while ((socket = SocketAccept(g_listener, peer)) != NO_SOCKET) {
    unsigned slot = 0;
    while (slot < SERVE_MAX_CLIENTS && g_shared[slot].busy.load(std::memory_order_acquire))
      ++slot;
    if (slot == SERVE_MAX_CLIENTS) {
      char text[SERVE_REASON_SIZE + 16];
      char reason[SERVE_REASON_SIZE];
      snprintf(reason, sizeof reason, "too many clients (at most %u)", SERVE_MAX_CLIENTS);
      size_t n = ServeFormatError(reason, text, sizeof text);
      SocketSend(socket, text, n);
      SocketClose(socket);
      g_refused.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    SocketSetSendBuffer(socket, SERVE_SOCKET_SEND_BYTES);
    // The greeting goes first, alone, before the main thread writes anything.
    if (SocketSend(socket, SERVE_HI, sizeof SERVE_HI - 1) != int{sizeof SERVE_HI - 1}) {
      SocketClose(socket);
      continue;
    }
    Shared &s = g_shared[slot];
    s.busy.store(true, std::memory_order_relaxed);
    // Drops output left from the slot's previous connection. The main thread writes nothing to the
    // slot until it takes ENTRY_CONNECTED.
    s.tail.store(s.head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s.holdUntil.store(0, std::memory_order_relaxed);
    s.closing.store(false, std::memory_order_relaxed);
    ServerSide &c = g_server[slot];
    c = ServerSide{};
    c.open = true;
    c.socket = socket;
    c.session.readonly = g_config.readonly;
    ServeCommand hello{};
    snprintf(hello.reason, sizeof hello.reason, "%s", peer);
    Push(slot, ENTRY_CONNECTED, &hello, t);
  }
}

void ReadInput(unsigned slot, ThreadState *t) {
  ServerSide &c = g_server[slot];
  int n = SocketRecv(c.socket, c.input + c.inputLength, INPUT_BYTES - c.inputLength);
  if (n == SOCKET_FAILED)
    Gone(slot, t);
  else
    c.inputLength += static_cast<size_t>(n);
}

// Each pass sends the beacon when due, sends output and cuts input for every open client, and
// wakes the main thread. It then waits on the sockets and the wake handle, and accepts and reads.
void ServerThread() {
  int64_t nextBeacon = 0;
  SocketWaitItem items[SERVE_MAX_CLIENTS + 1];
  unsigned itemSlot[SERVE_MAX_CLIENTS + 1];
  while (!g_stop.load(std::memory_order_acquire)) {
    ThreadState t{};
    int64_t now = TxNowUs();
    // nextBeacon starts at 0, so the first beacon goes at once.
    if (g_beacon != NO_SOCKET && now >= nextBeacon) {
      SocketSend(g_beacon, g_beaconText, g_beaconLength);
      nextBeacon = now + SERVE_BEACON_INTERVAL_US;
    }
    int64_t waitUs = int64_t(LONGEST_WAIT_MS) * 1000;
    if (g_beacon != NO_SOCKET && nextBeacon - now < waitUs)
      waitUs = nextBeacon - now;
    for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
      if (!g_server[i].open)
        continue;
      if (!SendOutput(i, now)) {
        Gone(i, &t);
        continue;
      }
      TakeInput(i, &t);
      const Shared &s = g_shared[i];
      int64_t holdUntil = s.holdUntil.load(std::memory_order_relaxed);
      // A hold ending before the wait would end shortens the wait, so held frames go out on time.
      if (now < holdUntil && holdUntil - now < waitUs)
        waitUs = holdUntil - now;
    }
    if (t.pushed)
      ConsumerWake();

    size_t count = 0;
    items[count++] = SocketWaitItem{g_listener, true, false, false, false};
    for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
      if (!g_server[i].open)
        continue;
      itemSlot[count] = i;
      // Waits for readable only when input is wanted, and for writable only while blocked.
      items[count++] =
          SocketWaitItem{g_server[i].socket, WantsInput(i), g_server[i].blocked, false, false};
    }
    // Announced before the last look at the output, so that output written
    // after that look wakes the wait (ServeFlush).
    g_threadWaiting.store(true, std::memory_order_seq_cst);
    // A recheck after the announcement: output or parsable input waiting already means no wait.
    // Output written after this look is caught by ServeFlush's wake.
    for (unsigned i = 0; i < SERVE_MAX_CLIENTS && waitUs > 0; ++i)
      if (g_server[i].open && (Sendable(i, now) || (g_server[i].inputLength > 0 && WantsInput(i))))
        waitUs = 0;
    if (g_stop.load(std::memory_order_acquire))
      waitUs = 0;
    // Rounds up to whole milliseconds, so the wait does not end before a hold or beacon is due.
    // Example: 1500 µs waits 2 ms.
    SocketWait(items, count, g_wake, static_cast<uint32_t>((waitUs + 999) / 1000));
    g_threadWaiting.store(false, std::memory_order_relaxed);

    t.pushed = false;
    if (items[0].readable)
      Accept(&t);
    for (size_t k = 1; k < count; ++k) {
      unsigned i = itemSlot[k];
      if (!g_server[i].open)
        continue;
      if (items[k].writable)
        g_server[i].blocked = false;
      if (items[k].readable && WantsInput(i))
        ReadInput(i, &t);
    }
    if (t.pushed)
      ConsumerWake();
  }
  // What is written and can go at once goes; then every connection ends.
  ThreadState t{};
  int64_t now = TxNowUs();
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    if (!g_server[i].open)
      continue;
    SendOutput(i, now);
    Gone(i, &t);
  }
  SocketClose(g_listener);
  g_listener = NO_SOCKET;
  // Ends ServeStop's wait.
  EventSet(g_stopped);
}

// ---- the beacon ----

// Appends text with the XML's special characters escaped.
void PutEscaped(const char *text) {
  // Stops at the first piece that does not fit, leaving the text cut there. The strict < keeps one
  // byte spare.
  for (const char *p = text; *p != '\0'; ++p) {
    const char *escape = *p == '&'   ? "&amp;"
                         : *p == '<' ? "&lt;"
                         : *p == '>' ? "&gt;"
                         : *p == '"' ? "&quot;"
                                     : nullptr;
    char one[2] = {*p, '\0'};
    const char *piece = escape != nullptr ? escape : one;
    size_t n = strlen(piece);
    if (g_beaconLength + n >= BEACON_BYTES)
      return;
    memcpy(g_beaconText + g_beaconLength, piece, n);
    g_beaconLength += n;
  }
}

void Put(const char *text) {
  size_t n = strlen(text);
  // Adds the whole piece or nothing.
  if (g_beaconLength + n < BEACON_BYTES) {
    memcpy(g_beaconText + g_beaconLength, text, n);
    g_beaconLength += n;
  }
}

// <CANBeacon name=".." type=".." description=".."><URL>can://ADDR:PORT</URL>
// <Bus name="can0"/>...</CANBeacon>, the address one that reaches this
// machine from where the beacon goes.
void MakeBeacon(const char *address, uint16_t port) {
  g_beaconLength = 0;
  Put("<CANBeacon name=\"");
  PutEscaped(g_config.beaconName);
  Put("\" type=\"");
  PutEscaped(g_config.beaconType);
  Put("\" description=\"");
  PutEscaped(g_config.beaconDescription);
  Put("\"><URL>can://");
  char url[SOCKET_PEER_SIZE + 8];
  snprintf(url, sizeof url, "%s:%u", address, port);
  Put(url);
  Put("</URL>");
  // One Bus element per bus name.
  for (unsigned c = 0; c < g_buses.count; ++c) {
    Put("<Bus name=\"");
    PutEscaped(g_buses.names[c]);
    Put("\"/>");
  }
  Put("</CANBeacon>");
}

// Used on every failure path of ServeStart and by ServeStop. Each handle is set back to its empty
// value.
void CloseAll() {
  SocketClose(g_listener);
  g_listener = NO_SOCKET;
  SocketClose(g_beacon);
  g_beacon = NO_SOCKET;
  SocketWakeClose(g_wake);
  g_wake = NO_SOCKET_WAKE;
  EventClose(g_stopped);
  g_stopped = NO_EVENT;
}

} // namespace

bool ServeStart(const ServeConfig *config, char reason[SOCKET_REASON_SIZE]) {
  if (g_running) {
    snprintf(reason, SOCKET_REASON_SIZE, "the server runs already");
    return false;
  }
  if (!SocketsInit(reason))
    return false;
  g_config = *config;
  g_buses = config->buses;
  g_listener = SocketListen(config->address, config->port, reason);
  if (g_listener == NO_SOCKET)
    return false;
  if (config->beaconAddress != nullptr) {
    g_beacon = SocketDatagramOpen(config->beaconAddress, config->beaconPort, reason);
    if (g_beacon == NO_SOCKET) {
      CloseAll();
      return false;
    }
    uint32_t listening = 0;
    // A specific listening address goes into the beacon as configured. For one that parses to 0,
    // the local address of the datagram socket is used, falling back to the configured text.
    SocketParseAddress(config->address, &listening);
    char local[SOCKET_PEER_SIZE];
    if (listening != 0 || !SocketLocalAddress(g_beacon, local))
      snprintf(local, sizeof local, "%s", config->address);
    MakeBeacon(local, SocketLocalPort(g_listener));
  }
  g_wake = SocketWakeCreate();
  g_stopped = EventCreate();
  if (g_wake == NO_SOCKET_WAKE || g_stopped == NO_EVENT) {
    snprintf(reason, SOCKET_REASON_SIZE, "no wake-up for the server's thread");
    CloseAll();
    return false;
  }
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    g_shared[i].busy.store(false);
    g_shared[i].closing.store(false);
    g_shared[i].holdUntil.store(0);
    // Setting commandRead to commandWrite drops entries left in the ring from an earlier run.
    g_shared[i].commandRead.store(g_shared[i].commandWrite.load());
    g_server[i] = ServerSide{};
    g_server[i].socket = NO_SOCKET;
    g_main[i] = MainSide{};
  }
  g_accepted = g_lostGone = g_closed = 0;
  g_refused.store(0);
  g_dirty = false;
  g_wokenAt = INT64_MIN / 2;
  g_stop.store(false);
  // The thread starts last, once every piece of shared state is set.
  if (!ThreadStart(ServerThread)) {
    snprintf(reason, SOCKET_REASON_SIZE, "the server's thread did not start");
    CloseAll();
    return false;
  }
  g_running = true;
  return true;
}

bool ServeRunning() { return g_running; }

uint16_t ServePort() { return g_running ? SocketLocalPort(g_listener) : 0; }

// Each form is formatted at most once per frame and shared by the clients. SIZE_MAX marks a form
// not yet formatted; a raw length of 1 means nothing was formatted, and the frame is skipped.
void ServeFrame(uint8_t channel, const TextFrame *frame, int64_t sec, uint32_t usec) {
  if (!g_running)
    return;
  char raw[SERVE_FRAME_TEXT_SIZE + 1], bcm[SERVE_FRAME_TEXT_SIZE + 1];
  size_t rawLength = SIZE_MAX, bcmLength = SIZE_MAX; // not formatted yet
  bool error = (frame->canId & CANID_ERR_FLAG) != 0;
  int64_t now = 0;
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    MainSide &m = g_main[i];
    if (!m.active || m.closing || !m.open || m.channel != channel)
      continue;
    if (m.mode == SERVE_RAW) {
      if (error && !g_config.errorFrames)
        continue;
      if (rawLength == SIZE_MAX) {
        raw[0] = ' ';
        rawLength = 1 + ServeFormatRawFrame(frame, sec, usec, raw + 1);
      }
      if (rawLength > 1)
        Served(i, raw, rawLength);
      continue;
    }
    for (unsigned k = 0; k < m.subscriptionCount; ++k) {
      ServeSubscription &s = m.subscriptions[k];
      if (!ServeSubscriptionMatches(&s, frame))
        continue;
      // The clock is read only when a throttled subscription needs it.
      if (s.throttleUs != 0 && now == 0)
        now = TxNowUs();
      if (ServeSubscriptionOffer(&s, frame, sec, usec, now) == SERVE_OFFER_GIVE) {
        if (bcmLength == SIZE_MAX) {
          bcm[0] = ' ';
          bcmLength = 1 + ServeFormatBcmFrame(frame, sec, usec, bcm + 1);
        }
        Served(i, bcm, bcmLength);
      }
      // Only the first matching subscription decides.
      break;
    }
  }
}

// Takes every queued command, serves throttled frames now due, then flushes. Returns the
// microseconds until the earliest subscription is due, or until a suppressed wake is allowed.
int64_t ServePoll(const ServeActions *actions) {
  if (!g_running)
    return INT64_MAX;
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    Shared &s = g_shared[i];
    uint32_t read = s.commandRead.load(std::memory_order_relaxed);
    uint32_t write = s.commandWrite.load(std::memory_order_acquire);
    for (; read != write; ++read) {
      Take(i, s.entries[read % COMMAND_SLOTS], actions);
      s.commandRead.store(read + 1, std::memory_order_release);
      // Freed command room may let the thread read again, so it needs a wake.
      g_dirty = true; // the thread may read the client again
    }
  }
  int64_t now = TxNowUs();
  int64_t due = INT64_MAX;
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    MainSide &m = g_main[i];
    if (!m.active || m.closing || m.mode != SERVE_BCM)
      continue;
    for (unsigned k = 0; k < m.subscriptionCount; ++k) {
      ServeSubscription &s = m.subscriptions[k];
      TextFrame frame;
      int64_t sec;
      uint32_t usec;
      if (ServeSubscriptionTakeDue(&s, now, &frame, &sec, &usec)) {
        char text[SERVE_FRAME_TEXT_SIZE + 1] = " ";
        Served(i, text, 1 + ServeFormatBcmFrame(&frame, sec, usec, text + 1));
      }
      int64_t at = ServeSubscriptionDueUs(&s);
      if (at != INT64_MAX && at - now < due)
        due = at > now ? at - now : 0;
    }
  }
  ServeFlush();
  // Output still waits for a wake held back by the interval. Example: woken 200 µs ago gives
  // SERVE_WAKE_INTERVAL_US - 200.
  if (g_dirty) {
    int64_t wake = g_wokenAt + SERVE_WAKE_INTERVAL_US - now;
    if (wake < due)
      due = wake > 0 ? wake : 0;
  }
  return due;
}

// Wakes only if the thread has announced its wait. exchange clears the flag, so a second flush
// before the next wait does not wake again. If the thread is not waiting, its recheck finds the
// output.
void ServeFlush() {
  if (!g_running || !g_dirty)
    return;
  int64_t now = TxNowUs();
  if (now - g_wokenAt < SERVE_WAKE_INTERVAL_US)
    return;
  g_dirty = false;
  // Everything written is published before the look at the thread's wait.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_threadWaiting.exchange(false, std::memory_order_seq_cst)) {
    SocketWakeSet(g_wake);
    g_wokenAt = now;
  }
}

// `lost` sums gone clients' losses with those of the active clients.
void ServeGetCounts(ServeCounts *counts) {
  *counts = ServeCounts{};
  counts->lost = g_lostGone;
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    const MainSide &m = g_main[i];
    ServeClientCounts &c = counts->client[i];
    c.connected = m.active;
    if (!m.active)
      continue;
    ++counts->connected;
    memcpy(c.peer, m.peer, sizeof c.peer);
    c.open = m.open;
    c.channel = m.channel;
    c.mode = m.mode;
    c.frames = m.frames;
    c.lost = m.lost;
    counts->lost += m.lost;
  }
  counts->accepted = g_accepted;
  counts->refused = g_refused.load(std::memory_order_relaxed);
  counts->closed = g_closed;
}

void ServeStop(const ServeActions *actions) {
  if (!g_running)
    return;
  g_stop.store(true, std::memory_order_release);
  SocketWakeSet(g_wake);
  // Waits at most STOP_WAIT_MS for the thread.
  EventWait(g_stopped, STOP_WAIT_MS);
  // Commands not yet done are not done now; every connection is gone, its
  // cyclic sends stopped.
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    Shared &s = g_shared[i];
    uint32_t write = s.commandWrite.load(std::memory_order_acquire);
    for (uint32_t read = s.commandRead.load(std::memory_order_relaxed); read != write; ++read)
      if (s.entries[read % COMMAND_SLOTS].kind != ENTRY_COMMAND)
        Take(i, s.entries[read % COMMAND_SLOTS], actions);
    s.commandRead.store(write, std::memory_order_relaxed);
    // A client the thread never reported gone gets an ENTRY_GONE here.
    if (g_main[i].active)
      Take(i, Entry{ENTRY_GONE, ServeCommand{}}, actions);
  }
  g_running = false;
  CloseAll();
}
