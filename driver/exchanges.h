// Synchronous exchanges with the driver, used before the reader thread runs,
// and the one-way requests sent at other times. All report through an
// ErrorText and print nothing: the console shows what they return.
#pragma once
#include <cstdint>

#include "driver/error_text.h"
#include "protocol/objects.h"

// How a request that waits for its answer ended.
enum class Answer : uint8_t {
  Expected,   // the answer is in the buffer
  Unexpected, // an object of another kind came instead; it is in the buffer
  None,       // a refused write or a failed read (the text says which), or
              // an interrupt or the time limit (the text is empty)
};

// The program waits for these answers as long as it takes.
constexpr uint32_t NO_ANSWER_LIMIT = UINT32_MAX;

// Open with firmware download: writes the open request and polls every 10 ms,
// with no limit but an interrupt (platform/interrupt.h) and limitMs, for the
// driver's next object. With the open answer, its text (cut to fit) becomes
// the ErrorText: empty when the interface is open.
Answer OpenDriver(uint8_t boardNumber, const char *firmwareCode, const char *secondText,
                  ObjectBuffer answer, ErrorText text, uint32_t limitMs = NO_ANSWER_LIMIT);

// When the driver took the last open request (its write returned), in
// microseconds since 1970: a driver counts its time stamps from its open,
// which it has done by then or, if it answers later, soon after.
int64_t DriverOpenTakenUs();

// Interface information: the same wait; the answer is the information block.
Answer RequestInterfaceInfo(ObjectBuffer answer, ErrorText text,
                            uint32_t limitMs = NO_ANSWER_LIMIT);

// Write-only requests; their answers, if any, come later.
void RequestDeviceInfo(ErrorText text);
void CloseDriver(ErrorText text);

// Reads the driver up to count + 1 times, 100 ms apart, until an object comes.
// False when none came; the text is then the last read's.
bool PollDriverObject(unsigned count, ObjectBuffer object, ErrorText text);
