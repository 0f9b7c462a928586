// The real local-machine registry, read-only. A 32-bit program on 64-bit
// Windows is given the 32-bit view (WOW6432Node), which is where 32-bit
// driver installers write their keys: no KEY_WOW64_* flag is passed, on
// purpose.
#include "platform/registry.h"

#include <windows.h>

namespace {
HKEY AsKey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }
} // namespace

RegistryKey RegistryOpenKey(const char *subKey) {
  if (subKey == nullptr)
    return NO_REGISTRY_KEY;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return NO_REGISTRY_KEY;
  return reinterpret_cast<RegistryKey>(key);
}

bool RegistryQueryValue(RegistryKey key, const char *valueName, uint8_t *buffer,
                        uint32_t *size, uint32_t *type) {
  if (key == NO_REGISTRY_KEY || size == nullptr)
    return false;
  // Without a buffer only an empty value fits.
  uint8_t none;
  DWORD capacity = buffer != nullptr ? *size : 0;
  DWORD stored = capacity;
  DWORD storedType = 0;
  LONG rc = RegQueryValueExA(AsKey(key), valueName, nullptr, &storedType,
                             buffer != nullptr ? buffer : &none, &stored);
  if (rc == ERROR_SUCCESS && stored <= capacity) {
    *size = stored;
    if (type != nullptr)
      *type = storedType;
    return true;
  }
  if (rc == ERROR_MORE_DATA || rc == ERROR_SUCCESS)
    *size = stored;  // what it would take
  return false;
}

unsigned RegistrySubKeys(RegistryKey key, char (*names)[REGISTRY_NAME_CHARS + 1], unsigned most) {
  if (key == NO_REGISTRY_KEY)
    return 0;
  unsigned count = 0;
  for (DWORD index = 0; count < most; ++index) {
    DWORD length = REGISTRY_NAME_CHARS + 1;
    LONG rc =
        RegEnumKeyExA(AsKey(key), index, names[count], &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS)
      ++count;
    else if (rc != ERROR_MORE_DATA) // a longer name is left out
      break;
  }
  return count;
}

void RegistryCloseKey(RegistryKey key) {
  if (key != NO_REGISTRY_KEY)
    RegCloseKey(AsKey(key));
}

// The ANSI form may want one byte more than the result takes: it is given
// one byte less than there is.
bool RegistryExpandText(const char *text, char *out, uint32_t capacity) {
  if (capacity < 2)
    return false;
  DWORD needed = ExpandEnvironmentStringsA(text, out, capacity - 1);
  return needed != 0 && needed < capacity;
}
