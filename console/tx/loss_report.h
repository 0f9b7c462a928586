// What the driver says it lost at a bus off, for the features that count
// losses (statistics, the self-test).
#pragma once
#include <cstdint>

// The driver core's report at bus off (interfaces/common/driver_core.cpp):
// "BusOff: channel 1: 25 frames lost since bus on (...)", a GeneralError.
// False for any other object.
bool ReadDriverLossReport(const uint8_t *object, uint8_t *channel, uint64_t *lost);
