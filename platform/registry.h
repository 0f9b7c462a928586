// Read-only access to the local-machine registry (docs/registry.md says where
// each platform keeps it).
#pragma once
#include <cstdint>

// An open key; opaque, wide enough for any platform's handle.
typedef struct RegistryKeyOpaque *RegistryKey;
constexpr RegistryKey NO_REGISTRY_KEY = nullptr;

// Opens a key below the local-machine root with read access, e.g.
// "SOFTWARE\\Orvento\\Quazel". Returns NO_REGISTRY_KEY when it cannot.
RegistryKey RegistryOpenKey(const char *subKey);

// Copies the stored bytes of a value into buffer, and nothing more. On entry
// *size is the buffer's size, on success the number of bytes stored. Fails
// when the value is missing or its bytes do not fit.
bool RegistryQueryValue(RegistryKey key, const char *valueName, uint8_t *buffer,
                        uint32_t *size);

void RegistryCloseKey(RegistryKey key);
