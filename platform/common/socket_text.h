// An IPv4 address as the sockets' texts have it, on every platform.
#pragma once
#include <cstdint>

#include "platform/socket.h"

// "a.b.c.d", or "a.b.c.d:port" when withPort; the address in host order.
void SocketAddressText(uint32_t address, uint16_t port, bool withPort, char text[SOCKET_PEER_SIZE]);
