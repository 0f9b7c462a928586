#include "interfaces/socketcan/config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/registry.h"

namespace {

constexpr unsigned NAME_LIMIT = IFNAMSIZ - 1;

// Where names are read, for the reason of a refusal.
struct Source {
  unsigned board;
  char *error;
  size_t errorSize;
};

// Sets a name from `length` characters of text; an empty text keeps the name.
// False, with the reason, when the text is too long for an interface name.
bool SetName(char *name, const char *text, size_t length, const Source &source,
             const char *where) {
  if (length == 0)
    return true;
  if (length <= NAME_LIMIT) {
    std::memcpy(name, text, length);
    name[length] = 0;
    return true;
  }
  // One character past the limit shows where it is; more would make the
  // reason too long for an open answer.
  std::snprintf(source.error, source.errorSize, "board %u: name over %u characters: %.*s%s (%s)",
                source.board, NAME_LIMIT, int(NAME_LIMIT + 1), text,
                length > NAME_LIMIT + 1 ? "..." : "", where);
  return false;
}

bool RegistryName(RegistryKey key, const char *value, char *name, const Source &source) {
  uint8_t buffer[1024];
  uint32_t size = sizeof buffer - 1;
  char where[48];
  std::snprintf(where, sizeof where, "registry Board%u %s", source.board, value);
  if (!RegistryQueryValue(key, value, buffer, &size)) {
    if (size <= sizeof buffer - 1)
      return true;  // no such value: the name keeps its default
    // A value too long even for the buffer is refused too, not ignored.
    std::snprintf(source.error, source.errorSize, "board %u: name over %u characters (%s)",
                  source.board, NAME_LIMIT, where);
    return false;
  }
  buffer[size] = 0;
  const char *text = reinterpret_cast<const char *>(buffer);
  return SetName(name, text, std::strlen(text), source, where);
}

} // namespace

bool ChannelNames(unsigned board, char names[2][IFNAMSIZ], char *error, size_t errorSize) {
  std::snprintf(names[0], IFNAMSIZ, "can%u", 2 * board);
  std::snprintf(names[1], IFNAMSIZ, "can%u", 2 * board + 1);
  const Source source = {board, error, errorSize};

  char variable[32];
  std::snprintf(variable, sizeof variable, "SOCKETCAN_BOARD%u", board);
  const char *text = std::getenv(variable);
  if (text != nullptr && text[0] != 0) {
    // "<channel 0>,<channel 1>", or channel 0 alone.
    const char *comma = std::strchr(text, ',');
    if (comma == nullptr)
      return SetName(names[0], text, std::strlen(text), source, variable);
    return SetName(names[0], text, size_t(comma - text), source, variable) &&
           SetName(names[1], comma + 1, std::strlen(comma + 1), source, variable);
  }
  char keyName[64];
  std::snprintf(keyName, sizeof keyName, "SOFTWARE\\Orvento\\Quazel\\socketcan\\Board%u", board);
  RegistryKey key = RegistryOpenKey(keyName);
  if (key == NO_REGISTRY_KEY)
    return true;
  bool ok = RegistryName(key, "Channel0", names[0], source) &&
            RegistryName(key, "Channel1", names[1], source);
  RegistryCloseKey(key);
  return ok;
}
