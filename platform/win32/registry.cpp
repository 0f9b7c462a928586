// The real local-machine registry, read-only. A 32-bit program on 64-bit
// Windows is given the 32-bit view (WOW6432Node), which is where 32-bit
// driver installers write their keys: no KEY_WOW64_* flag is passed, on
// purpose.
//
// Key and value names are UTF-8, and so are the texts read (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ): the registry's own UTF-16 is converted, as
// the Linux registry file holds its texts in UTF-8. Other types come as
// their stored bytes.
#include "platform/registry.h"

#include <cstring>
#include <windows.h>

#include "platform/win32/text.h"

namespace {

HKEY AsKey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

// The most a text value is read with, in UTF-16 units: a text of more
// units has more UTF-8 bytes than any caller's buffer takes.
constexpr DWORD TEXT_UNITS = 4096;

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

} // namespace

RegistryKey RegistryOpenKey(const char *subKey) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (subKey == nullptr || !WideFromUtf8(subKey, wide, WIDE_PATH_CHARS))
    return NO_REGISTRY_KEY;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return NO_REGISTRY_KEY;
  return reinterpret_cast<RegistryKey>(key);
}

bool RegistryQueryValue(RegistryKey key, const char *valueName, uint8_t *buffer, uint32_t *size,
                        uint32_t *type) {
  wchar_t name[WIDE_PATH_CHARS];
  if (key == NO_REGISTRY_KEY || size == nullptr || !WideFromUtf8(valueName, name, WIDE_PATH_CHARS))
    return false;
  DWORD capacity = buffer != nullptr ? *size : 0;
  // The type first, then the data: a text is read as UTF-16 and converted.
  DWORD storedType = 0;
  DWORD stored = 0;
  LONG rc = RegQueryValueExW(AsKey(key), name, nullptr, &storedType, nullptr, &stored);
  if (rc != ERROR_SUCCESS)
    return false;
  if (!IsText(storedType)) {
    uint8_t none;
    stored = capacity;
    rc = RegQueryValueExW(AsKey(key), name, nullptr, &storedType,
                          buffer != nullptr ? buffer : &none, &stored);
    if (rc == ERROR_SUCCESS && stored <= capacity) {
      *size = stored;
      if (type != nullptr)
        *type = storedType;
      return true;
    }
    if (rc == ERROR_MORE_DATA || rc == ERROR_SUCCESS)
      *size = stored; // what it would take
    return false;
  }
  wchar_t text[TEXT_UNITS];
  DWORD bytes = sizeof text;
  rc = RegQueryValueExW(AsKey(key), name, nullptr, &storedType, reinterpret_cast<BYTE *>(text),
                        &bytes);
  if (rc != ERROR_SUCCESS) {
    // What it would take is at least one byte per unit.
    *size = rc == ERROR_MORE_DATA ? bytes / sizeof text[0] : *size;
    return false;
  }
  size_t units = bytes / sizeof text[0];
  // A UTF-8 byte per unit at the least, three at the most.
  char utf8[TEXT_UNITS * 3 + 1];
  size_t length = Utf8FromWide(text, units, utf8, sizeof utf8); // a zero unit is a zero byte
  if (length > capacity) {
    *size = static_cast<uint32_t>(length);
    return false;
  }
  if (length > 0)
    memcpy(buffer, utf8, length);
  *size = static_cast<uint32_t>(length);
  if (type != nullptr)
    *type = storedType;
  return true;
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

bool RegistryExpandText(const char *text, char *out, uint32_t capacity) {
  wchar_t wide[TEXT_UNITS];
  wchar_t expanded[TEXT_UNITS];
  if (capacity < 1 || !WideFromUtf8(text, wide, TEXT_UNITS))
    return false;
  DWORD needed = ExpandEnvironmentStringsW(wide, expanded, TEXT_UNITS);
  if (needed == 0 || needed > TEXT_UNITS)
    return false;
  // needed counts the terminator.
  char utf8[TEXT_UNITS * 3 + 1];
  size_t length = Utf8FromWide(expanded, needed - 1, utf8, sizeof utf8);
  if (length + 1 > capacity)
    return false;
  memcpy(out, utf8, length + 1);
  return true;
}
