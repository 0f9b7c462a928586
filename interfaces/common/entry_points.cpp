// The three entry points of a driver library built on the core.
#include "interfaces/common/driver_core.h"

QZ_ENTRY(uint32_t) QZSETEVENT(intptr_t event) { return ThisDriver().SetEvent(event); }

QZ_ENTRY(uint32_t) QZWROBJECT(const uint8_t *object) { return ThisDriver().Write(object); }

QZ_ENTRY(uint32_t) QZRDOBJECT(uint8_t *buffer) { return ThisDriver().Read(buffer); }
