// Synchronous exchanges with the driver, used before the reader thread runs,
// and the one-way requests sent at other times. All report through an
// ErrorText.
#pragma once
#include <cstdint>

#include "driver/error_text.h"

// Open with firmware download: writes the open request and polls every 10 ms
// until an object comes or an interrupt is requested (the text is then
// empty). The open answer's text (cut to fit) becomes the ErrorText: empty
// when the interface is open. An object of another kind is reported as "not
// expected" and otherwise ignored.
void OpenDriver(uint8_t boardNumber, const char *firmwareCode, const char *secondText,
                ErrorText text);

// Interface information: like the open, and prints the answer's block.
void GetInterfaceInfo(ErrorText text);

// Write-only requests; their answers, if any, come later.
void RequestDeviceInfo(ErrorText text);
void CloseDriver(ErrorText text);

// Reads the driver up to count + 1 times, 100 ms apart, and displays the first
// object that arrives, or prints a time-out line.
void PollAndDisplayQzObject(unsigned count, ErrorText text);
