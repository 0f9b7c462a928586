// The reader thread, QzRdThread: sleeps on the ReceiveEvent that the driver
// signals, reads every waiting object and puts it into the ReceiveQueue.
#pragma once
#include <cstdint>

#include "driver/error_text.h"

// ReaderState values.
constexpr uint8_t READER_STOPPED = 0;
constexpr uint8_t READER_RUNNING = 1;
constexpr uint8_t READER_STOP_REQUESTED = 2;

uint8_t ReaderState();

// True from StartReader until the thread has ended, also while it is still
// coming up: the driver library must not be released while this holds.
bool ReaderActive();

// Starts the thread unless one is active, then waits up to about one second
// for it to come up. Fails at once with "Unable to create QzRdThread" when
// the thread or its events cannot be made.
void StartReader(ErrorText text);

// Asks the thread to stop, wakes it, and returns once it has ended: after
// that it never calls into the driver library again. The ReceiveEvent stays
// open: the driver may still signal it until the close request is written.
void StopReader();

// Closes the ReceiveEvent. Called once the close request has been written and
// the library released, so that the driver never signals a closed (or reused)
// descriptor. Does nothing while the thread is active; a StartReader without
// it uses the same event again.
void CloseReceiveEvent();
