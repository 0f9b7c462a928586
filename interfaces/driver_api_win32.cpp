// The driver side of the program's event on Windows: the handle registered
// with QZSETEVENT is an event object's HANDLE. The driver keeps a duplicate
// of its own, so that the program may close its handle at any time, and
// signals it with SetEvent.
#include "interfaces/driver_api.h"

#include <cstring>
#include <cwchar>
#include <windows.h>

namespace {

// Whether a handle is an event object, as far as the system tells: ntdll's
// NtQueryObject names the type of the object. Where it cannot be asked, any
// handle that can be duplicated is taken.
bool IsEvent(HANDLE handle) {
  struct TypeName {  // the start of OBJECT_TYPE_INFORMATION: a UNICODE_STRING
    USHORT length;   // in bytes
    USHORT maximumLength;
    const wchar_t *buffer;
  };
  using Query = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);
  constexpr int OBJECT_TYPE_INFORMATION = 2;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  Query query = ntdll != nullptr
                    ? reinterpret_cast<Query>(
                          reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryObject")))
                    : nullptr;
  if (query == nullptr)
    return true;
  alignas(8) unsigned char info[1024];
  ULONG length = 0;
  if (query(handle, OBJECT_TYPE_INFORMATION, info, sizeof info, &length) < 0)
    return true;
  TypeName name;
  std::memcpy(&name, info, sizeof name);
  return name.buffer != nullptr && name.length == 5 * sizeof(wchar_t) &&
         std::wcsncmp(name.buffer, L"Event", 5) == 0;
}

} // namespace

DriverEvent DriverEventHold(intptr_t handle) {
  // 0 is no handle, and -1 would name this process itself.
  if (handle == 0 || handle == -1)
    return NO_DRIVER_EVENT;
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), GetCurrentProcess(),
                       &own, EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, 0))
    return NO_DRIVER_EVENT;
  if (!IsEvent(own)) {
    CloseHandle(own);
    return NO_DRIVER_EVENT;
  }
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

namespace {
HMODULE g_pinned = nullptr;
} // namespace

// One more reference to this library, taken through the address of code in
// it; FreeLibrary gives it back.
void DriverLibraryPin() {
  if (g_pinned != nullptr)
    return;
  HMODULE self = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCSTR>(&DriverLibraryPin), &self))
    g_pinned = self;
}

void DriverLibraryUnpin() {
  if (g_pinned == nullptr)
    return;
  HMODULE self = g_pinned;
  g_pinned = nullptr;
  FreeLibrary(self); // the program's own reference keeps the library loaded
}
