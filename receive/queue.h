// The ReceiveQueue: a ring of received objects from the reader thread (the
// only producer) to the console loop on the main thread (the only consumer).
// No locks: each index is written by one side only and read by the other,
// and so are the counts of dropped objects (the producer's). Neither side
// prints: a drop is counted, and the consumer is told of it in its place.
//
// Either side may wait for the other instead of polling: the consumer for
// something to take, the producer for room. A side that is about to wait
// announces it (…WaitBegin); the other side then sets that side's event at
// its next step, once. Announcement and index are sequentially consistent,
// so a wake-up is never lost: either the waiter sees the change before it
// waits, or the other side sees the announcement.
#pragma once
#include <cstdint>

#include "protocol/objects.h"
#include "platform/event.h"

constexpr uint16_t QUEUE_SLOTS = 4000; // holds at most QUEUE_SLOTS - 1 objects
// A producer waiting for room is woken when this much is free, not at the
// first free slot: it then reads a batch instead of waking once per object.
constexpr uint16_t QUEUE_ROOM_BATCH = 256;

// Creates the two wake-up events once for the process. False when the
// system has no event to give; the queue then works without wake-ups.
bool QueueEventsInit();

// True when a Put would find the queue full.
bool IsFull();

// The number of objects waiting.
uint16_t QueuedCount();

// The most objects that were ever waiting at once, since process start.
uint16_t QueueHighWater();

// Copies one object (its LEN bytes) into the next slot; reader thread only.
// A full queue drops the object and counts it, and prints nothing: the
// consumer is told of the drop where it happened in the stream (Take).
void Put(const ObjectBuffer object);

// What a full queue dropped is counted per kind: the CAN layer-2 objects
// (frames, confirmations, events) of channel 0 or 1 by their channel, every
// other object as QUEUE_NO_CHANNEL.
constexpr uint8_t QUEUE_NO_CHANNEL = CHANNEL_COUNT;

// The objects of the channel (0, 1 or QUEUE_NO_CHANNEL) that a full queue
// dropped since process start; 0 for any other number. Any thread may ask:
// this is the count for a reader of the queue that only wants the figures.
uint32_t QueueDropped(uint8_t channel);

// What the consumer does with a taken object; see Take.
typedef void (*TakenObjectHandler)(const ObjectBuffer object);

// What the consumer is told of dropped objects: count objects of the channel
// (or QUEUE_NO_CHANNEL) were lost at this place of the stream, after the
// object taken last and before the next one.
typedef void (*DroppedObjectsHandler)(uint8_t channel, uint32_t count);

// Hands the oldest object to handle in its own slot, and frees the slot only
// when handle returns: the object is the consumer's for that call, not a
// copy, and must not be kept after it. Its bytes past LEN are zero. Main
// thread only. False, without a call of handle, when the queue was empty.
//
// Before that, the objects dropped just before the oldest one are handed to
// dropped, a call for each channel that lost any; a Take that finds the
// queue empty hands over those dropped after the last object. So each drop
// is told once, in its place. A null dropped passes them over untold.
bool Take(TakenObjectHandler handle, DroppedObjectsHandler dropped = nullptr);

// What a Take that finds the queue empty tells, without taking: when no
// object waits, the drops since the last object go to dropped. Main thread
// only.
void TellDropsWhenEmpty(DroppedObjectsHandler dropped);

// The consumer's wait. ConsumerWaitBegin returns false when something is
// waiting already (do not wait); otherwise the next Put sets ConsumerEvent().
// ConsumerWaitEnd withdraws the announcement after the wait.
bool ConsumerWaitBegin();
void ConsumerWaitEnd();
EventHandle ConsumerEvent();
// Sets ConsumerEvent() whether or not the consumer waits, for work of the
// main thread that comes from elsewhere than the queue (a server thread's
// commands): a wait that is under way ends, one that begins later returns at
// once. Any thread.
void ConsumerWake();

// The producer's wait for room, likewise: ProducerWaitBegin returns false
// when there is room for a batch of objects already; otherwise the take that
// makes that room sets ProducerEvent(), so a full queue wakes the producer
// once per batch rather than once per object.
bool ProducerWaitBegin();
void ProducerWaitEnd();
EventHandle ProducerEvent();
