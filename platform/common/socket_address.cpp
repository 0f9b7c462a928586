// The parts of platform/socket.h that are the same on every system.
#include "platform/socket.h"

#include <cstdio>

#include "platform/common/socket_text.h"

bool SocketParseAddress(const char *text, uint32_t *address) {
  uint32_t value = 0;
  const char *p = text;
  // Each pass takes one decimal part, and a dot before every part but the first.
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.')
      return false;
    unsigned number = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      number = number * 10 + static_cast<unsigned>(*p - '0');
      // A fourth digit fails here, even in "0001", and so does any value past 255. Leading zeros
      // within three digits pass, so "010" is 10.
      if (digits == 3 || number > 255)
        return false;
    }
    if (digits == 0)
      return false;
    value = value << 8 | number;
  }
  // Anything after the fourth part, such as ".5" or "x", refuses the whole text.
  if (*p != '\0')
    return false;
  *address = value;
  return true;
}

bool SocketIsLoopback(uint32_t address) { return address >> 24 == 127; }

void SocketAddressText(uint32_t address, uint16_t port, bool withPort,
                       char text[SOCKET_PEER_SIZE]) {
  unsigned a = address >> 24, b = address >> 16 & 0xFF, c = address >> 8 & 0xFF, d = address & 0xFF;
  if (withPort)
    snprintf(text, SOCKET_PEER_SIZE, "%u.%u.%u.%u:%u", a, b, c, d, port);
  else
    snprintf(text, SOCKET_PEER_SIZE, "%u.%u.%u.%u", a, b, c, d);
}
