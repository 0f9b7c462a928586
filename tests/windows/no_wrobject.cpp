// A driver library without QZWROBJECT: binding it fails with 127.
#include "interfaces/driver_api.h"

QZ_ENTRY(uint32_t) QZSETEVENT(intptr_t) { return 0; }
QZ_ENTRY(uint32_t) QZRDOBJECT(uint8_t *) { return 1; }
