// What the server's tests share: a frame from its identifier and data, and a
// UDP socket on 127.0.0.1 to receive datagrams.
#pragma once
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "protocol/log_frame.h"

inline TextFrame Frame(uint32_t canId, std::vector<uint8_t> data) {
  TextFrame f{};
  f.canId = canId;
  f.len = static_cast<uint8_t>(data.size());
  if (!data.empty())
    memcpy(f.data, data.data(), data.size());
  return f;
}

// A bound UDP socket on the loopback address; its port in *port.
inline int DatagramReceiver(uint16_t *port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
  *port = ntohs(a.sin_port);
  return fd;
}
