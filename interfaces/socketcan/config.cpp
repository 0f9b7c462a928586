#include "interfaces/socketcan/config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/registry.h"

namespace {

void SetName(char *name, const char *text, size_t length) {
  if (length == 0)
    return;
  if (length > IFNAMSIZ - 1)
    length = IFNAMSIZ - 1;
  std::memcpy(name, text, length);
  name[length] = 0;
}

void RegistryName(RegistryKey key, const char *value, char *name) {
  uint8_t buffer[64];
  uint32_t size = sizeof buffer - 1;
  if (!RegistryQueryValue(key, value, buffer, &size))
    return;
  buffer[size] = 0;
  SetName(name, reinterpret_cast<const char *>(buffer),
          std::strlen(reinterpret_cast<const char *>(buffer)));
}

} // namespace

bool ParseChannelPair(const char *text, char names[2][IFNAMSIZ]) {
  const char *comma = std::strchr(text, ',');
  if (comma == nullptr)
    return false;
  SetName(names[0], text, size_t(comma - text));
  SetName(names[1], comma + 1, std::strlen(comma + 1));
  return true;
}

void ChannelNames(unsigned board, char names[2][IFNAMSIZ]) {
  std::snprintf(names[0], IFNAMSIZ, "can%u", 2 * board);
  std::snprintf(names[1], IFNAMSIZ, "can%u", 2 * board + 1);

  char variable[32];
  std::snprintf(variable, sizeof variable, "SOCKETCAN_BOARD%u", board);
  const char *text = std::getenv(variable);
  if (text != nullptr && text[0] != 0) {
    if (!ParseChannelPair(text, names))
      SetName(names[0], text, std::strlen(text));
    return;
  }
  char keyName[64];
  std::snprintf(keyName, sizeof keyName, "SOFTWARE\\Orvento\\Quazel\\socketcan\\Board%u", board);
  RegistryKey key = RegistryOpenKey(keyName);
  if (key == NO_REGISTRY_KEY)
    return;
  RegistryName(key, "Channel0", names[0]);
  RegistryName(key, "Channel1", names[1]);
  RegistryCloseKey(key);
}
