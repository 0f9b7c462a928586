// vendor_proxy.dll: a vendor's driver DLL that leaves the work to another
// DLL of the vendor's, vendor_core.dll, whose entry points it imports.
// Loading it by its full path must find vendor_core.dll beside it, whatever
// the current folder.
#include <cstdint>

extern "C" __declspec(dllimport) uint32_t __stdcall QZSETEVENT(intptr_t event);
extern "C" __declspec(dllimport) uint32_t __stdcall QZWROBJECT(const uint8_t *object);
extern "C" __declspec(dllimport) uint32_t __stdcall QZRDOBJECT(uint8_t *buffer);

extern "C" uint32_t __cdecl ProxySetEvent(intptr_t event) { return QZSETEVENT(event); }
extern "C" uint32_t __cdecl ProxyWrite(const uint8_t *object) { return QZWROBJECT(object); }
extern "C" uint32_t __cdecl ProxyRead(uint8_t *buffer) { return QZRDOBJECT(buffer); }
