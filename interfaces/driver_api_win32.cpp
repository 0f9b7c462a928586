// The driver side of the program's event on Windows: the handle registered
// with QZSETEVENT is an event object's HANDLE. The driver keeps a duplicate
// of its own, so that the program may close its handle at any time, and
// signals it with SetEvent.
#include "interfaces/driver_api.h"

#include <windows.h>

DriverEvent DriverEventHold(intptr_t handle) {
  // 0 is no handle, and -1 would name this process itself.
  if (handle == 0 || handle == -1)
    return NO_DRIVER_EVENT;
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), GetCurrentProcess(),
                       &own, EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, 0))
    return NO_DRIVER_EVENT;
  return reinterpret_cast<DriverEvent>(own);
}

void DriverEventSignal(DriverEvent event) {
  if (event != NO_DRIVER_EVENT)
    SetEvent(reinterpret_cast<HANDLE>(event));
}

void DriverEventRelease(DriverEvent event) {
  if (event != NO_DRIVER_EVENT)
    CloseHandle(reinterpret_cast<HANDLE>(event));
}
