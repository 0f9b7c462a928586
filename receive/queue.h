// The ReceiveQueue: a ring of received objects from the reader thread (the
// only producer) to the console loop on the main thread (the only consumer).
// No locks: each index is written by one side only and read by the other.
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
// A full queue drops the object and prints the overflow lines.
void Put(const ObjectBuffer object);

// The CAN layer-2 objects of the channel (0 or 1: frames, confirmations,
// events) that a full queue dropped since process start.
uint32_t QueueDropped(uint8_t channel);

// What the consumer does with a taken object; see Take.
typedef void (*TakenObjectHandler)(const ObjectBuffer object);

// Hands the oldest object to handle in its own slot, and frees the slot only
// when handle returns: the object is the consumer's for that call, not a
// copy, and must not be kept after it. Its bytes past LEN are zero. Main
// thread only. False, without a call, when the queue was empty.
bool Take(TakenObjectHandler handle);

// The consumer's wait. ConsumerWaitBegin returns false when something is
// waiting already (do not wait); otherwise the next Put sets ConsumerEvent().
// ConsumerWaitEnd withdraws the announcement after the wait.
bool ConsumerWaitBegin();
void ConsumerWaitEnd();
EventHandle ConsumerEvent();

// The producer's wait for room, likewise: ProducerWaitBegin returns false
// when there is room for a batch of objects already; otherwise the take that
// makes that room sets ProducerEvent(), so a full queue wakes the producer
// once per batch rather than once per object.
bool ProducerWaitBegin();
void ProducerWaitEnd();
EventHandle ProducerEvent();
