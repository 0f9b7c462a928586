// deep_stack.so: a driver library whose read entry point uses 512 KiB of
// stack, as one that calls deep into a vendor stack does. Otherwise it is a
// plain one-channel interface: it answers the open, the interface and device
// information, the transmit-FIFO size and the set-up, and nothing else.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "protocol/objects.h"
#include "interfaces/driver_api.h"

namespace {

constexpr size_t STACK_USED = 512 * 1024;
constexpr int QUEUE_OBJECTS = 16;

std::mutex g_mutex;
uint8_t g_queue[QUEUE_OBJECTS][OBJECT_BUFFER_SIZE];
int g_head = 0;
int g_count = 0;
DriverEvent g_event = NO_DRIVER_EVENT;
volatile uint8_t g_sink; // keeps the deep frame from being optimised away

uint8_t *NextSlot() {
  if (g_count == QUEUE_OBJECTS)
    return nullptr;
  return g_queue[(g_head + g_count++) % QUEUE_OBJECTS];
}

// Touches every page of a 512 KiB frame, so the stack really is used.
__attribute__((noinline)) uint8_t UseDeepStack(uint8_t seed) {
  volatile uint8_t frame[STACK_USED];
  for (size_t i = 0; i < STACK_USED; i += 4096)
    frame[i] = static_cast<uint8_t>(seed + i);
  uint8_t sum = 0;
  for (size_t i = 0; i < STACK_USED; i += 4096)
    sum = static_cast<uint8_t>(sum + frame[i]);
  return sum;
}

} // namespace

QZ_ENTRY(uint32_t) QZSETEVENT(intptr_t event) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DriverEvent held = DriverEventHold(event);
  if (held == NO_DRIVER_EVENT)
    return QZERR_SET_EVENT;
  DriverEventRelease(g_event);
  g_event = held;
  return QZ_OK;
}

QZ_ENTRY(uint32_t) QZWROBJECT(const uint8_t *object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  bool wasEmpty = g_count == 0;
  uint8_t *slot = NextSlot();
  if (slot == nullptr)
    return 2;
  uint8_t gid = object[OBJ_GID], oid = object[OBJ_OID];
  if (gid == GID_DRIVER && oid == OID_DRIVER_CLOSE) {
    --g_count;
    DriverEventRelease(g_event); // the program's event is not ours past the close
    g_event = NO_DRIVER_EVENT;
  } else if (gid == GID_DRIVER && oid == OID_DRIVER_OPEN)
    BuildOpenAnswer(slot, "");
  else if (gid == GID_DRIVER && oid == OID_DRIVER_INTERFACE_INFO_REQ)
    BuildInterfaceInfo(slot, 1, 0, 0, "DEEP", "deep", "deep-stack test interface");
  else if (gid == GID_GLOB && oid == OID_GLOB_DEVICE_INFO_REQ)
    BuildDeviceInfo(slot, "CL21", "DEEPFW", "1.0", "deep stack");
  else if (gid == GID_CANL2 && oid == OID_CANL2_TX_FIFO_SIZE)
    BuildTxFifoSizeAnswer(slot, object[3], 8);
  else if (gid == GID_CANL2 && oid == OID_CANL2_SETUP)
    BuildSetupAnswer(slot, object[3], 100);
  else
    --g_count; // not answered
  if (wasEmpty && g_count > 0)
    DriverEventSignal(g_event);
  return 0;
}

QZ_ENTRY(uint32_t) QZRDOBJECT(uint8_t *buffer) {
  g_sink = UseDeepStack(7);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_count == 0)
    return 1;
  memcpy(buffer, g_queue[g_head], OBJECT_BUFFER_SIZE);
  g_head = (g_head + 1) % QUEUE_OBJECTS;
  --g_count;
  return 0;
}
