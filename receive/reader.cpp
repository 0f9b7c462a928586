#include "receive/reader.h"

#include <atomic>

#include "driver/binding.h"
#include "platform/event.h"
#include "platform/sleep.h"
#include "platform/thread.h"
#include "receive/queue.h"

namespace {

constexpr uint32_t WAIT_MS = 2000;
constexpr uint32_t FULL_QUEUE_PAUSE_MS = 500;
constexpr uint32_t HANDSHAKE_POLL_MS = 10;
constexpr int START_POLLS = 100;

std::atomic<uint8_t> g_readerState{READER_STOPPED};
// True from the thread's start until its very last act. StopReader waits for
// this, not for the state, so that a thread still on its way up is covered.
std::atomic<bool> g_readerActive{false};
// The event lives from StartReader to the end of StopReader, longer than the
// thread, so that neither side ever signals a closed descriptor.
std::atomic<EventHandle> g_receiveEvent{NO_EVENT};

void QzRdThread() {
  EventHandle event = g_receiveEvent.load(std::memory_order_acquire);
  uint8_t expected = READER_STOPPED;
  // A stop requested before the thread came up wins.
  if (g_readerState.compare_exchange_strong(expected, READER_RUNNING, std::memory_order_acq_rel)) {
    RegisterReceiveEvent(event);
    ObjectBuffer buffer = {};
    ErrorText text; // read errors are not shown; the next wake-up tries again
    while (true) {
      EventWait(event, WAIT_MS);
      if (g_readerState.load(std::memory_order_acquire) != READER_RUNNING)
        break;
      RegisterReceiveEvent(event);
      while (g_readerState.load(std::memory_order_acquire) == READER_RUNNING) {
        if (IsFull())
          SleepMs(FULL_QUEUE_PAUSE_MS);
        if (!ReadObject(buffer, text))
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
    EventHandle event = EventCreate();
    if (event != NO_EVENT) {
      g_receiveEvent.store(event, std::memory_order_release);
      g_readerActive.store(true, std::memory_order_release);
      if (!ThreadStart(QzRdThread)) {
        g_readerActive.store(false, std::memory_order_release);
        g_receiveEvent.store(NO_EVENT, std::memory_order_release);
        EventClose(event);
        event = NO_EVENT;
      }
    }
    if (event == NO_EVENT)
      SetErrorText(text, "Unable to create QzRdThread");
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
  // and ends at once instead of up to two seconds later.
  EventHandle event = g_receiveEvent.load(std::memory_order_acquire);
  EventSet(event);
  // Only a driver read that never returns can keep us here.
  while (ReaderActive())
    SleepMs(HANDSHAKE_POLL_MS);
  g_receiveEvent.store(NO_EVENT, std::memory_order_release);
  EventClose(event);
}
