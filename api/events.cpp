// From the receive queue to the channels' rings: each object becomes the
// event its channel's caller gets, with the time that zoruda2 gives it on
// the screen and in its log (protocol/frame_clock.h).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "api/state.h"
#include "protocol/log_frame.h"
#include "receive/queue.h"

LibraryState g_state;

namespace {

using Steady = std::chrono::steady_clock;

// Channels whose ring got events in this pump.
bool g_gotEvents[CHANNEL_COUNT];

zr_event *Append(ChannelState &c) {
  zr_event *e = &c.ring[(c.head + c.count) % RING_EVENTS];
  ++c.count;
  memset(e, 0, sizeof *e);
  return e;
}

// The time of an event without a stamp of its own, on the channel's clock.
double UnstampedTime(uint8_t ch) {
  return static_cast<double>(FrameClockTime(&g_state.clock, ch, false, 0, FrameClockWallUs())) /
         1e6;
}

// An event without a frame: a loss or a general error.
void AppendCounted(uint8_t ch, uint8_t kind, uint32_t count) {
  zr_event *e = Append(g_state.channel[ch]);
  e->kind = kind;
  e->channel = ch;
  e->count = count;
  e->time = UnstampedTime(ch);
  g_gotEvents[ch] = true;
}

void AppendLost(uint8_t ch, uint32_t count) { AppendCounted(ch, ZR_LOST, count); }

// Room for one more event, after the report of what was lost before it.
// False when there is none: the caller's event is lost too.
bool MakeRoom(uint8_t ch) {
  ChannelState &c = g_state.channel[ch];
  if (c.ringLost > 0) {
    if (c.count + 2 > RING_EVENTS) {
      ++c.ringLost;
      return false;
    }
    AppendLost(ch, c.ringLost);
    c.ringLost = 0;
  }
  if (c.count == RING_EVENTS) {
    ++c.ringLost;
    return false;
  }
  return true;
}

// Frames, confirmations, status events and overflows, at their time us.
void ChannelEvent(const uint8_t *object, uint8_t ch, const TextFrame &frame, int64_t us,
                  bool stamped) {
  ChannelState &c = g_state.channel[ch];
  if (!MakeRoom(ch))
    return;
  zr_event *e = Append(c);
  e->time = static_cast<double>(us) / 1e6;
  e->channel = ch;
  e->flags = stamped ? ZR_STAMPED : 0;
  e->dlc = frame.len;
  memcpy(e->data, frame.data, sizeof e->data);
  if (frame.canId & CANID_ERR_FLAG) {
    e->kind = object[OBJ_OID] == OID_CANL2_RECEIVER_OVERFLOW ? ZR_OVERFLOW : ZR_STATUS;
    e->flags |= ZR_ERROR_FRAME;
    e->id = frame.canId & CANID_ERR_MASK;
    if (e->kind == ZR_STATUS) {
      e->status = object[CS_STATUS];
      e->chip_error = object[CS_CHIP_ERROR];
    } else {
      bool uncounted;
      ReadOverflowLoss(object, &e->count, &uncounted);
      if (uncounted)
        e->flags |= ZR_UNCOUNTED;
    }
  } else {
    uint8_t oid = object[OBJ_OID];
    e->kind = oid == OID_CANL2_TX_CONFIRM || oid == OID_CANL2_TX_CONFIRM_TS ? ZR_CONFIRM
                                                                            : ZR_FRAME;
    if (frame.canId & CANID_EFF_FLAG)
      e->flags |= ZR_EXTENDED;
    if (frame.canId & CANID_RTR_FLAG)
      e->flags |= ZR_REMOTE;
    e->id = frame.canId & (frame.canId & CANID_EFF_FLAG ? CANID_EFF_MASK : CANID_SFF_MASK);
  }
  g_gotEvents[ch] = true;
}

// A GeneralError names no channel: every channel in use gets it.
void GeneralError(const uint8_t *object) {
  uint32_t number = g_state.generalCount++;
  char *text = g_state.generalText[number % GENERAL_TEXTS];
  // The text may lack its terminator: it is read up to the object's end.
  size_t length = object[OBJ_LEN] > TEXT_OBJECT_TEXT ? object[OBJ_LEN] - TEXT_OBJECT_TEXT : 0;
  snprintf(text, ERROR_TEXT_CHARS + 1, "%.*s", static_cast<int>(length),
           reinterpret_cast<const char *>(object + TEXT_OBJECT_TEXT));
  for (uint8_t ch = 0; ch < CHANNEL_COUNT; ++ch)
    if (g_state.channel[ch].used && MakeRoom(ch))
      AppendCounted(ch, ZR_GENERAL_ERROR, number);
}

// The queue's handler: runs on the pumping thread, lock held.
void Demux(const ObjectBuffer object) {
  if (object[OBJ_GID] == GID_GLOB && object[OBJ_OID] == OID_GLOB_GENERAL_ERROR) {
    GeneralError(object);
    return;
  }
  uint8_t ch = object[CH_CHANNEL];
  if (object[OBJ_GID] != GID_CANL2 || ch >= CHANNEL_COUNT)
    return;
  ChannelState &c = g_state.channel[ch];
  if (object[OBJ_OID] == OID_CANL2_SETUP_ANSWER) {
    FrameClockResolution(&g_state.clock, ch, GetU16(object + SA_TIME_STAMP_RES));
    c.setupAnswered = true;
    return;
  }
  uint8_t oid = object[OBJ_OID];
  bool confirmation = oid == OID_CANL2_TX_CONFIRM || oid == OID_CANL2_TX_CONFIRM_TS;
  if (confirmation)
    ++c.confirmed;
  TextFrame frame;
  if (!ObjectLogFrame(object, &frame))
    return;
  // Every object is timed, delivered or not, as the program times them all:
  // the same objects fix the same zero.
  uint32_t stamp = 0;
  bool stamped = ObjectTimeStamp(object, &stamp);
  int64_t us = FrameClockTime(&g_state.clock, ch, stamped, stamp, FrameClockWallUs());
  if (c.used && (!confirmation || c.handConfirmations))
    ChannelEvent(object, ch, frame, us, stamped);
}

// The queue's drops, told in their place in the stream: a loss event
// between the events of the objects before and after them.
void Dropped(uint8_t ch, uint32_t count) {
  if (ch < CHANNEL_COUNT && g_state.channel[ch].used && MakeRoom(ch))
    AppendLost(ch, count);
}

void SetWaiter(unsigned who) {
  if (g_state.waiting[who])
    EventSet(g_state.wake[who]);
}

uint32_t MsUntil(Steady::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  return left <= 0 ? 0 : left >= UINT32_MAX ? UINT32_MAX - 1 : static_cast<uint32_t>(left) + 1;
}

} // namespace

bool WakeEventsInit() {
  static bool made;
  if (!made) {
    for (EventHandle &event : g_state.wake)
      event = EventCreate();
    made = true;
  }
  for (EventHandle &event : g_state.wake)
    if (event == NO_EVENT)
      event = EventCreate();
  for (EventHandle event : g_state.wake)
    if (event == NO_EVENT)
      return false;
  return true;
}

void ResetChannels() {
  for (uint8_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    ChannelState &c = g_state.channel[ch];
    c.used = false;
    c.setupAnswered = false;
    c.sent = 0;
    c.confirmed = 0;
    c.head = 0;
    c.count = 0;
    c.ringLost = 0;
  }
}

void PumpQueue(uint8_t caller) {
  // At most one queue's worth, so that the lock is held for a bounded time,
  // and no more than the caller's ring takes well: the rest waits in the
  // queue until the caller comes back for it.
  const ChannelState &own = g_state.channel[caller < CHANNEL_COUNT ? caller : 0];
  for (unsigned n = 0; n < QUEUE_SLOTS; ++n)
    if ((caller < CHANNEL_COUNT && own.count >= RING_EVENTS / 2) || !Take(Demux, Dropped))
      break;
  for (uint8_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    if (g_gotEvents[ch])
      SetWaiter(ch);
    g_gotEvents[ch] = false;
  }
  SetWaiter(ANSWER_WAITER);
}

void WakeAll() {
  for (unsigned who = 0; who < WAITERS; ++who)
    SetWaiter(who);
  if (g_state.pumping)
    EventSet(ConsumerEvent());
}

bool WaitFor(std::unique_lock<std::mutex> &lock, unsigned who, WaitCondition ready,
             uint32_t timeoutMs) {
  const Steady::time_point end = Steady::now() + std::chrono::milliseconds(timeoutMs);
  bool pumping = false;
  bool done;
  ++g_state.inside;
  for (;;) {
    if ((done = ready(who)) || g_state.closing)
      break;
    if (!pumping && !g_state.pumping)
      g_state.pumping = pumping = true;
    if (pumping) {
      PumpQueue(static_cast<uint8_t>(who));
      if ((done = ready(who)))
        break;
    }
    uint32_t left = MsUntil(end);
    if (left == 0)
      break;
    if (pumping) {
      if (!ConsumerWaitBegin())
        continue; // more came meanwhile
      lock.unlock();
      EventWait(ConsumerEvent(), left);
      lock.lock();
      ConsumerWaitEnd();
    } else {
      g_state.waiting[who] = true;
      lock.unlock();
      EventWait(g_state.wake[who], left);
      lock.lock();
      g_state.waiting[who] = false;
    }
  }
  if (pumping) {
    // Another waiter takes over.
    g_state.pumping = false;
    for (unsigned other = 0; other < WAITERS; ++other)
      if (other != who)
        SetWaiter(other);
  }
  --g_state.inside;
  return done;
}

unsigned TakeEvents(uint8_t channel, zr_event *events, unsigned max) {
  ChannelState &c = g_state.channel[channel];
  // What found the ring full is reported as soon as there is room.
  if (c.ringLost > 0 && c.count < RING_EVENTS) {
    AppendLost(channel, c.ringLost);
    c.ringLost = 0;
  }
  unsigned n = 0;
  while (n < max && c.count > 0) {
    unsigned run = RING_EVENTS - c.head;
    if (run > c.count)
      run = c.count;
    if (run > max - n)
      run = max - n;
    memcpy(events + n, c.ring + c.head, run * sizeof *events);
    c.head = (c.head + run) % RING_EVENTS;
    c.count -= run;
    n += run;
  }
  return n;
}
