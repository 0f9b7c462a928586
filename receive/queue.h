// The ReceiveQueue: a ring of received objects from the reader thread (the
// only producer) to the console loop on the main thread (the only consumer).
// No locks: each index is written by one side only, published with release
// ordering and read by the other side with acquire ordering.
#pragma once
#include <cstdint>

#include "driver/objects.h"

constexpr uint16_t QUEUE_SLOTS = 4000; // holds at most QUEUE_SLOTS - 1 objects

// True when a Put would find the queue full.
bool IsFull();

// Copies one object (its LEN bytes) into the next slot; reader thread only.
// A full queue drops the object and prints the overflow lines.
void Put(const ObjectBuffer object);

// Displays the oldest object and removes it; main thread only. False when the
// queue was empty.
bool TakeAndDisplay();

// Takes and displays objects until the queue is empty.
void DrainQueue();
