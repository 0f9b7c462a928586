// What a driver library under interfaces/ needs to differ between platforms,
// and nothing else: how its entry points are declared, and how it holds and
// signals the event that the program registers with QZSETEVENT.
//
//   QZ_ENTRY(uint32_t) QZWROBJECT(const uint8_t *object) { ... }
//
// declares an exported entry point in the platform's usual convention
// (__stdcall on 32-bit Windows, the C convention elsewhere). QZ_ENTRY_CDECL
// declares one in the C convention everywhere, as some Windows drivers have
// them; the program calls either. The export list itself is
// interfaces/driver-exports.{map,def}: on Windows the .def file exports the
// names undecorated (QZWROBJECT, not QZWROBJECT@4).
#pragma once
#include <cstdint>

#include "protocol/objects.h"

#if defined(_WIN32)
#define QZ_ENTRY(type) extern "C" type __stdcall
#define QZ_ENTRY_CDECL(type) extern "C" type __cdecl
#else
#define QZ_ENTRY(type) extern "C" __attribute__((visibility("default"))) type
#define QZ_ENTRY_CDECL(type) QZ_ENTRY(type)
#endif

// A driver's own hold on the program's event: the program may close its
// handle when its reader ends, so the driver keeps a duplicate of its own.
typedef intptr_t DriverEvent;
constexpr DriverEvent NO_DRIVER_EVENT = -1;

// Takes a hold on the handle the program registered. NO_DRIVER_EVENT when the
// handle is no event of this platform (an eventfd on Linux, an event object on
// Windows): the driver then answers QZSETEVENT with QZERR_SET_EVENT.
DriverEvent DriverEventHold(intptr_t handle);

// Signals the event: the program's reader wakes.
void DriverEventSignal(DriverEvent event);

// Lets go of the hold; NO_DRIVER_EVENT is ignored.
void DriverEventRelease(DriverEvent event);

// The event as the program registered it, and the driver's hold on it.
struct DriverEventRegistration {
  intptr_t handle = NO_DRIVER_EVENT;
  DriverEvent event = NO_DRIVER_EVENT;
};

// QZSETEVENT's work: holds a newly registered handle and lets go of the one
// before; the same handle registered again (after every wake-up) keeps its
// hold. Returns QZ_OK, or QZERR_SET_EVENT when the handle is no event (the
// registration before then stays).
inline uint32_t DriverEventRegister(DriverEventRegistration *r, intptr_t handle) {
  if (handle == r->handle && r->event != NO_DRIVER_EVENT)
    return QZ_OK;
  DriverEvent event = DriverEventHold(handle);
  if (event == NO_DRIVER_EVENT)
    return QZERR_SET_EVENT;
  DriverEventRelease(r->event);
  r->event = event;
  r->handle = handle;
  return QZ_OK;
}

// Lets go of the registration: at the close request the event stops being
// the driver's to signal.
inline void DriverEventForget(DriverEventRegistration *r) {
  DriverEventRelease(r->event);
  *r = DriverEventRegistration();
}

// Keeps the library loaded while a thread of its own runs: between a pin and
// its unpin, the program's release of the library does not unload it. On
// Windows a library's destructors run under the loader lock, where a thread
// cannot be joined, so a library whose program releases it without a close
// request stays loaded, its thread running, until the process ends, instead
// of hanging the release. Elsewhere (dlclose) the destructors may join, and
// the pin does nothing.
void DriverLibraryPin();
void DriverLibraryUnpin();
