/* A driver library for the binding tests. QZWROBJECT answers with the status
 * carried in bytes 3-6 of the written object (little-endian, so the upper 16
 * bits can be set too); QZRDOBJECT answers with the status last given to
 * QZSETEVENT and fills the buffer with 0xAB when it reports an object.
 * Built once whole and once without each entry point in turn. */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static uint32_t g_readStatus = 1;

#ifndef OMIT_SETEVENT
EXPORT uint32_t QZSETEVENT(intptr_t event) {
  g_readStatus = (uint32_t)event;
  return 0;
}
#endif

#ifndef OMIT_WROBJECT
EXPORT uint32_t QZWROBJECT(const uint8_t *object) {
  return (uint32_t)object[3] | (uint32_t)object[4] << 8 | (uint32_t)object[5] << 16 |
         (uint32_t)object[6] << 24;
}
#endif

#ifndef OMIT_RDOBJECT
EXPORT uint32_t QZRDOBJECT(uint8_t *buffer) {
  if ((g_readStatus & 0xFFFF) == 0)
    memset(buffer, 0xAB, 256);
  return g_readStatus;
}
#endif
