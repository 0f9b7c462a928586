// The driver binding: finding the interface's driver library through the
// registry, loading it, binding its three entry points, and wrapping the read
// and write entry points so that a call either succeeds or fails with a text.
// It prints nothing: what the user sees is the console's.
#pragma once
#include <cstdint>

#include "driver/error_text.h"
#include "protocol/objects.h"

// The name of a status code; "" for 0, "QZERR_UNKNOWN" for codes without a
// name (the wrappers then add the number: "QZERR_UNKNOWN 7").
const char *StatusText(uint16_t status);

constexpr unsigned LIBRARY_PATH_CHARS = 1023;
constexpr unsigned FIRMWARE_CODE_CHARS = 4;

struct InterfaceLookup {
  char libraryPath[LIBRARY_PATH_CHARS + 1];
  char firmwareCode[FIRMWARE_CODE_CHARS + 1]; // "CL21" or "C1K1"
};

// Looks the interface up under SOFTWARE\Orvento\Quazel\Interfaces\<name>:
// "Dll" gives the library path (default the name and LIBRARY_SUFFIX), a "ChannelsI9141Count"
// whose first byte is '1' selects the firmware code "C1K1" (default "CL21").
// A name longer than REGISTRY_KEY_NAME_CHARS is not looked up: its default
// library name is too long to load ("LoadLibrary 206: name too long").
void ResolveInterface(const char *interfaceName, InterfaceLookup *lookup);

// The interfaces the registry names (the keys under
// SOFTWARE\Orvento\Quazel\Interfaces), at most `most`; returns how many.
constexpr unsigned REGISTERED_NAME_CHARS = 255;
unsigned RegisteredInterfaces(char (*names)[REGISTERED_NAME_CHARS + 1], unsigned most);

// Loads the library and binds QZSETEVENT, QZWROBJECT and QZRDOBJECT in that
// order. On failure the text says which step failed with the system's error
// code ("LoadLibrary 126", "LoadLibrary 206: name too long"); a library
// missing an entry point stays loaded until ReleaseDriver.
void LoadDriver(const char *libraryPath, ErrorText text);

// Releases the library if one is loaded.
void ReleaseDriver();

// True while a library is loaded (bound or not).
bool DriverLoaded();

// Writes one request; its length is its LEN byte. False with the status name
// in text when the driver refuses it.
bool WriteDriverObject(const uint8_t *object, ErrorText text);

// The same, returning the driver's status (QZ_OK when it took the request),
// for a caller that treats some refusals apart (QZERR_WR_BUFFER_FULL: the
// interface's transmit FIFO is full, so try again).
uint16_t WriteDriverObjectStatus(const uint8_t *object, ErrorText text);

// Reads the next object into buffer; the bytes past its LEN are zero. False
// with an empty text when nothing is waiting; false with the status name on
// any other failure.
bool ReadDriverObject(ObjectBuffer buffer, ErrorText text);

// Hands the reader thread's event to the driver.
void RegisterReceiveEvent(intptr_t event);
