#include "receive/reader.h"

#include <atomic>
#include <chrono>

#include "driver/binding.h"
#include "platform/event.h"
#include "platform/sleep.h"
#include "platform/thread.h"
#include "receive/queue.h"

namespace {

constexpr uint32_t WAIT_MS = 2000;
constexpr uint32_t FULL_QUEUE_WAIT_MS = 500;
constexpr uint32_t HANDSHAKE_POLL_MS = 10;
constexpr int START_POLLS = 100;

std::atomic<uint8_t> g_readerState{READER_STOPPED};
// True from the thread's start until its very last act. StopReader waits for
// this, not for the state, so that a thread still on its way up is covered.
std::atomic<bool> g_readerActive{false};
// The event lives from StartReader until CloseReceiveEvent, longer than the
// thread and than the driver's registration, so that neither side ever
// signals a closed or reused descriptor.
std::atomic<EventHandle> g_receiveEvent{NO_EVENT};

bool Running() { return g_readerState.load(std::memory_order_acquire) == READER_RUNNING; }

// A full queue: waits until the console has taken something, at most
// FULL_QUEUE_WAIT_MS, and returns at once when a stop is requested. After a
// wait that found no room the next Put drops its object: one drop per wait.
void WaitForRoom() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(FULL_QUEUE_WAIT_MS);
  while (Running() && IsFull()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0)
      return;
    if (ProducerWaitBegin()) {
      EventWait(ProducerEvent(), static_cast<uint32_t>(left) + 1);
      ProducerWaitEnd();
    }
  }
}

void QzRdThread() {
  EventHandle event = g_receiveEvent.load(std::memory_order_acquire);
  uint8_t expected = READER_STOPPED;
  // A stop requested before the thread came up wins.
  if (g_readerState.compare_exchange_strong(expected, READER_RUNNING, std::memory_order_acq_rel)) {
    RegisterReceiveEvent(event);
    ObjectBuffer buffer; // ReadDriverObject clears it before every read
    ErrorText text; // read errors are not shown; the next wake-up tries again
    while (true) {
      EventWait(event, WAIT_MS);
      if (!Running())
        break;
      RegisterReceiveEvent(event);
      while (Running()) {
        if (IsFull())
          WaitForRoom();
        if (!Running() || !ReadDriverObject(buffer, text))
          break;
        Put(buffer);
      }
    }
  }
  g_readerState.store(READER_STOPPED, std::memory_order_release);
  g_readerActive.store(false, std::memory_order_release);
}

} // namespace

uint8_t ReaderState() { return g_readerState.load(std::memory_order_acquire); }

bool ReaderActive() { return g_readerActive.load(std::memory_order_acquire); }

void StartReader(ErrorText text) {
  ClearErrorText(text);
  if (!ReaderActive()) {
    // The event of an earlier run is used again if it is still held.
    EventHandle event = g_receiveEvent.load(std::memory_order_acquire);
    if (event == NO_EVENT) {
      event = EventCreate();
      g_receiveEvent.store(event, std::memory_order_release);
    }
    bool started = false;
    if (event != NO_EVENT && QueueEventsInit()) {
      g_readerActive.store(true, std::memory_order_release);
      started = ThreadStart(QzRdThread);
      if (!started)
        g_readerActive.store(false, std::memory_order_release);
    }
    if (!started) {
      SetErrorText(text, "Unable to create QzRdThread");
      return; // no thread to wait for
    }
  }
  for (int i = 0; i < START_POLLS; ++i) {
    SleepMs(HANDSHAKE_POLL_MS);
    if (ReaderState() != READER_STOPPED)
      break;
  }
}

void StopReader() {
  if (!ReaderActive())
    return;
  g_readerState.store(READER_STOP_REQUESTED, std::memory_order_release);
  // Set, not pulsed: a thread busy reading sees the signal at its next wait
  // and ends at once instead of up to two seconds later. A thread waiting for
  // room is woken as well.
  EventSet(g_receiveEvent.load(std::memory_order_acquire));
  EventSet(ProducerEvent());
  // Only a driver read that never returns can keep us here.
  while (ReaderActive())
    SleepMs(HANDSHAKE_POLL_MS);
}

void CloseReceiveEvent() {
  if (ReaderActive())
    return;
  EventHandle event = g_receiveEvent.exchange(NO_EVENT, std::memory_order_acq_rel);
  EventClose(event);
}
