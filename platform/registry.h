// Read-only access to the local-machine registry.
//
// On POSIX the registry is a text file in the registry export format, named by
// the environment variable ZORUDA2_REGISTRY, otherwise /etc/zoruda2/registry.reg
// (docs/registry.md). A missing file is an empty registry. Lines that cannot be
// parsed are skipped with a warning on standard error.
#pragma once
#include <cstdint>

typedef int RegistryKey;
constexpr RegistryKey NO_REGISTRY_KEY = -1;

// Opens a key below HKEY_LOCAL_MACHINE, e.g. "SOFTWARE\\Orvento\\Quazel".
// Returns NO_REGISTRY_KEY when the key does not exist.
RegistryKey RegistryOpenKey(const char *subKey);

// Copies the stored bytes of a value into buffer, and nothing more. On entry
// *size is the buffer's size, on success the number of bytes stored. Fails
// when the value is missing or its bytes do not fit (then *size is the size
// that would be needed).
bool RegistryQueryValue(RegistryKey key, const char *valueName, uint8_t *buffer,
                        uint32_t *size);

void RegistryCloseKey(RegistryKey key);
