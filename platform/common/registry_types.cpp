// The registry's value type names, the same on every platform.
#include "platform/registry.h"

const char *RegistryTypeName(uint32_t type) {
  static const char *const names[] = {
      "REG_NONE",          "REG_SZ",
      "REG_EXPAND_SZ",     "REG_BINARY",
      "REG_DWORD",         "REG_DWORD_BIG_ENDIAN",
      "REG_LINK",          "REG_MULTI_SZ",
      "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
      "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD",
  };
  return type < sizeof names / sizeof names[0] ? names[type] : nullptr;
}
