#include "receive/queue.h"

#include <atomic>
#include <cstring>

namespace {

constexpr unsigned DROP_KINDS = CHANNEL_COUNT + 1;

// The drops counted so far, per kind.
struct DropCounts {
  uint32_t of[DROP_KINDS];
};

// Allocated once for the process; slots are never freed or moved.
ObjectBuffer g_slots[QUEUE_SLOTS];
// Per slot, the end of what was ever copied into it since it was last
// cleared: the bytes from there on are zero. Objects are mostly short, and
// clearing a whole slot each time would touch four cache lines for one.
uint8_t g_slotExtent[QUEUE_SLOTS];
std::atomic<uint16_t> g_writeIndex{0}; // written by the reader thread only
std::atomic<uint16_t> g_readIndex{0};  // written by the main thread only
std::atomic<uint16_t> g_highWater{0};  // written by the reader thread only
// Written by the reader thread only; a drop is published (release) before
// the object that follows it.
std::atomic<uint32_t> g_dropped[DROP_KINDS];
// Per slot, the drop counts when its object was put: the consumer tells the
// drops that came since the previous object, before this one. Written with
// the slot, before the write index moves past it.
DropCounts g_slotDrops[QUEUE_SLOTS];
// The drops the consumer has told; main thread only.
DropCounts g_told;

// Wake-ups; the events are created once and never closed.
std::atomic<EventHandle> g_consumerEvent{NO_EVENT};
std::atomic<EventHandle> g_producerEvent{NO_EVENT};
std::atomic<bool> g_consumerWaiting{false};
std::atomic<bool> g_producerWaiting{false};

uint16_t Next(uint16_t index) { return index + 1 == QUEUE_SLOTS ? 0 : index + 1; }

uint16_t Count(uint16_t write, uint16_t read) {
  return write >= read ? write - read : QUEUE_SLOTS - read + write;
}

// Sets the event of a side that announced its wait, once per announcement.
void Wake(std::atomic<bool> &waiting, const std::atomic<EventHandle> &event) {
  if (waiting.load(std::memory_order_seq_cst) && waiting.exchange(false, std::memory_order_seq_cst))
    EventSet(event.load(std::memory_order_acquire));
}

bool WaitBegin(std::atomic<bool> &waiting, const std::atomic<EventHandle> &event,
               bool (*ready)()) {
  if (event.load(std::memory_order_acquire) == NO_EVENT)
    return false;
  waiting.store(true, std::memory_order_seq_cst);
  if (ready()) {
    waiting.store(false, std::memory_order_relaxed);
    return false;
  }
  return true;
}

bool SomethingWaiting() {
  return g_writeIndex.load(std::memory_order_seq_cst) != g_readIndex.load(std::memory_order_relaxed);
}

bool RoomLeft() {
  return Next(g_writeIndex.load(std::memory_order_relaxed)) !=
         g_readIndex.load(std::memory_order_seq_cst);
}

// Hands the drops counted in counts that were not told yet to dropped.
void TellDrops(const DropCounts &counts, DroppedObjectsHandler dropped) {
  for (unsigned kind = 0; kind < DROP_KINDS; ++kind) {
    uint32_t more = counts.of[kind] - g_told.of[kind];
    if (more == 0 || more > UINT32_MAX / 2) // never back: told already
      continue;
    g_told.of[kind] = counts.of[kind];
    if (dropped != nullptr)
      dropped(static_cast<uint8_t>(kind), more);
  }
}

bool BatchRoomLeft() {
  uint16_t used = Count(g_writeIndex.load(std::memory_order_relaxed),
                        g_readIndex.load(std::memory_order_seq_cst));
  return QUEUE_SLOTS - 1 - used >= QUEUE_ROOM_BATCH;
}

// True, after telling the drops since the last object, when the queue is
// empty. The counts are read first: a drop seen then came after every object
// put before it, so when the queue is empty after that, those objects have
// all been taken and the drop's place is here.
bool TellDropsIfEmpty(uint16_t read, DroppedObjectsHandler dropped) {
  DropCounts now;
  for (unsigned kind = 0; kind < DROP_KINDS; ++kind)
    now.of[kind] = g_dropped[kind].load(std::memory_order_acquire);
  if (read != g_writeIndex.load(std::memory_order_seq_cst))
    return false;
  TellDrops(now, dropped);
  return true;
}

} // namespace

bool QueueEventsInit() {
  for (std::atomic<EventHandle> *event : {&g_consumerEvent, &g_producerEvent})
    if (event->load(std::memory_order_acquire) == NO_EVENT)
      event->store(EventCreate(), std::memory_order_release);
  return g_consumerEvent.load() != NO_EVENT && g_producerEvent.load() != NO_EVENT;
}

bool IsFull() { return !RoomLeft(); }

uint16_t QueuedCount() {
  return Count(g_writeIndex.load(std::memory_order_acquire),
               g_readIndex.load(std::memory_order_acquire));
}

uint16_t QueueHighWater() { return g_highWater.load(std::memory_order_relaxed); }

uint32_t QueueDropped(uint8_t channel) {
  return channel < DROP_KINDS ? g_dropped[channel].load(std::memory_order_acquire) : 0;
}

void Put(const ObjectBuffer object) {
  uint16_t write = g_writeIndex.load(std::memory_order_relaxed);
  uint16_t next = Next(write);
  uint16_t read = g_readIndex.load(std::memory_order_acquire);
  if (next == read) {
    uint8_t channel = object[CH_CHANNEL];
    unsigned kind =
        object[OBJ_GID] == GID_CANL2 && channel < CHANNEL_COUNT ? channel : QUEUE_NO_CHANNEL;
    g_dropped[kind].store(g_dropped[kind].load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
    return;
  }
  // The rest of the slot is zero, so that what the consumer reads past LEN
  // never comes from an earlier object.
  uint8_t length = object[OBJ_LEN];
  memcpy(g_slots[write], object, length);
  if (g_slotExtent[write] > length)
    memset(g_slots[write] + length, 0, g_slotExtent[write] - length);
  g_slotExtent[write] = length;
  for (unsigned kind = 0; kind < DROP_KINDS; ++kind)
    g_slotDrops[write].of[kind] = g_dropped[kind].load(std::memory_order_relaxed);
  g_writeIndex.store(next, std::memory_order_seq_cst);
  uint16_t depth = Count(next, read);
  if (depth > g_highWater.load(std::memory_order_relaxed))
    g_highWater.store(depth, std::memory_order_relaxed);
  Wake(g_consumerWaiting, g_consumerEvent);
}

void TellDropsWhenEmpty(DroppedObjectsHandler dropped) {
  TellDropsIfEmpty(g_readIndex.load(std::memory_order_relaxed), dropped);
}

bool Take(TakenObjectHandler handle, DroppedObjectsHandler dropped) {
  uint16_t read = g_readIndex.load(std::memory_order_relaxed);
  if (TellDropsIfEmpty(read, dropped))
    return false;
  TellDrops(g_slotDrops[read], dropped);
  handle(g_slots[read]);
  uint16_t next = Next(read);
  g_readIndex.store(next, std::memory_order_seq_cst);
  if (QUEUE_SLOTS - 1 - Count(g_writeIndex.load(std::memory_order_seq_cst), next) >= QUEUE_ROOM_BATCH)
    Wake(g_producerWaiting, g_producerEvent);
  return true;
}

bool ConsumerWaitBegin() { return WaitBegin(g_consumerWaiting, g_consumerEvent, SomethingWaiting); }

void ConsumerWaitEnd() { g_consumerWaiting.store(false, std::memory_order_relaxed); }

EventHandle ConsumerEvent() { return g_consumerEvent.load(std::memory_order_acquire); }

void ConsumerWake() {
  EventHandle event = g_consumerEvent.load(std::memory_order_acquire);
  if (event != NO_EVENT)
    EventSet(event);
}

bool ProducerWaitBegin() { return WaitBegin(g_producerWaiting, g_producerEvent, BatchRoomLeft); }

void ProducerWaitEnd() { g_producerWaiting.store(false, std::memory_order_relaxed); }

EventHandle ProducerEvent() { return g_producerEvent.load(std::memory_order_acquire); }
