// Read-only access to the local-machine registry (docs/registry.md says where
// each platform keeps it).
#pragma once
#include <cstdint>

// Value types, numbered as Windows numbers them.
constexpr uint32_t REGISTRY_TEXT = 1;            // REG_SZ
constexpr uint32_t REGISTRY_EXPANDABLE_TEXT = 2; // REG_EXPAND_SZ: a text with %NAME% references
constexpr uint32_t REGISTRY_BYTES = 3;           // REG_BINARY
constexpr uint32_t REGISTRY_DWORD = 4;           // REG_DWORD

// The longest name of one key, in characters (Windows' limit, kept by the
// registry file too): a longer one names no key.
constexpr unsigned REGISTRY_KEY_NAME_CHARS = 255;

// An open key; opaque, wide enough for any platform's handle.
typedef struct RegistryKeyOpaque *RegistryKey;
constexpr RegistryKey NO_REGISTRY_KEY = nullptr;

// Opens a key below the local-machine root with read access, e.g.
// "SOFTWARE\\Orvento\\Quazel". Returns NO_REGISTRY_KEY when it cannot.
RegistryKey RegistryOpenKey(const char *subKey);

// Copies the stored bytes of a value into buffer, and nothing more. On entry
// *size is the buffer's size, on success the number of bytes stored, and
// *type (unless type is nullptr) the value's type. Fails when the value is
// missing or its bytes do not fit.
bool RegistryQueryValue(RegistryKey key, const char *valueName, uint8_t *buffer,
                        uint32_t *size, uint32_t *type = nullptr);

// The name Windows gives a value type ("REG_DWORD"), or nullptr for a number
// it has no name for.
const char *RegistryTypeName(uint32_t type);

// Expands the references to environment variables in an expandable text into
// out, as the platform's own programs do: %NAME% on Windows; elsewhere the
// text is copied as it is. False when the result does not fit in capacity
// (its terminator included).
bool RegistryExpandText(const char *text, char *out, uint32_t capacity);

// The names of the keys right below an open key, at most `most`, in the
// order the registry lists them; returns how many were written. A name
// longer than REGISTRY_NAME_CHARS is left out.
constexpr unsigned REGISTRY_NAME_CHARS = 255;
unsigned RegistrySubKeys(RegistryKey key, char (*names)[REGISTRY_NAME_CHARS + 1], unsigned most);

void RegistryCloseKey(RegistryKey key);
