#include "receive/queue.h"

#include <atomic>
#include <cstring>

#include "display/display.h"
#include "platform/output.h"

namespace {

// Allocated once for the process; slots are never freed or moved.
ObjectBuffer g_slots[QUEUE_SLOTS];
std::atomic<uint16_t> g_writeIndex{0}; // written by the reader thread only
std::atomic<uint16_t> g_readIndex{0};  // written by the main thread only

uint16_t Next(uint16_t index) { return index + 1 == QUEUE_SLOTS ? 0 : index + 1; }

} // namespace

bool IsFull() {
  return Next(g_writeIndex.load(std::memory_order_relaxed)) ==
         g_readIndex.load(std::memory_order_acquire);
}

void Put(const ObjectBuffer object) {
  uint16_t write = g_writeIndex.load(std::memory_order_relaxed);
  uint16_t next = Next(write);
  if (next == g_readIndex.load(std::memory_order_acquire)) {
    static const char OVERFLOW_TEXT[] = "\napplication buffer overflow !!!\n";
    OutWrite(OVERFLOW_TEXT, sizeof OVERFLOW_TEXT - 1);
    return;
  }
  // The rest of the slot is cleared, so that what the display reads past
  // LEN never comes from an earlier object.
  uint8_t length = object[OBJ_LEN];
  memcpy(g_slots[write], object, length);
  memset(g_slots[write] + length, 0, OBJECT_BUFFER_SIZE - length);
  g_writeIndex.store(next, std::memory_order_release);
}

bool TakeAndDisplay() {
  uint16_t read = g_readIndex.load(std::memory_order_relaxed);
  if (read == g_writeIndex.load(std::memory_order_acquire))
    return false;
  DisplayObject(g_slots[read]);
  g_readIndex.store(Next(read), std::memory_order_release);
  return true;
}

void DrainQueue() {
  while (TakeAndDisplay()) {
  }
}
