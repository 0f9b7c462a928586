// Sockets on Windows: WinSock 2 (ws2_32), non-blocking and not inherited by
// child processes. The wait is select(); its wake-up is a UDP socket on the
// loopback address that sends itself a datagram, so that it is one more
// socket of the same select.
#include "platform/socket.h"

#include "platform/common/socket_text.h"

#include <cstdio>
#include <cstring>
// WinSock 2 before windows.h, which would bring the old WinSock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace {

SOCKET AsSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Three common errors get a fixed text; any other gets the system's message, cut of its trailing
// line break, spaces and full stop, or "error N" when the system has no text for it.
void Reason(char reason[SOCKET_REASON_SIZE], int error) {
  switch (error) {
  case WSAEADDRINUSE:
    snprintf(reason, SOCKET_REASON_SIZE, "address in use");
    return;
  case WSAEADDRNOTAVAIL:
    snprintf(reason, SOCKET_REASON_SIZE, "address not available on this machine");
    return;
  case WSAEACCES:
    snprintf(reason, SOCKET_REASON_SIZE, "permission denied");
    return;
  default:
    break;
  }
  char text[SOCKET_REASON_SIZE];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (n > 0 &&
         (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
    --n;
  // FormatMessage's count leaves out the terminator, so n stays below sizeof text, and a failure
  // gives 0.
  text[n] = '\0';
  if (n > 0)
    snprintf(reason, SOCKET_REASON_SIZE, "%s", text);
  else
    snprintf(reason, SOCKET_REASON_SIZE, "error %d", error);
}

sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

void AddressText(const sockaddr_in &a, bool withPort, char text[SOCKET_PEER_SIZE]) {
  SocketAddressText(static_cast<uint32_t>(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port), withPort,
                    text);
}

// Only an IPv4 local name counts; another family returns false.
bool LocalName(SocketHandle socket, sockaddr_in *a) {
  int length = sizeof *a;
  return getsockname(AsSocket(socket), reinterpret_cast<sockaddr *>(a), &length) == 0 &&
         a->sin_family == AF_INET;
}

// Non-blocking, and not handed to a child process.
SOCKET Prepare(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
  // Clears the inherit flag so a child process started later does not keep the socket open.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

SOCKET OpenSocket(int type, char reason[SOCKET_REASON_SIZE]) {
  SOCKET s = socket(AF_INET, type, 0);
  if (s == INVALID_SOCKET) {
    Reason(reason, WSAGetLastError());
    return INVALID_SOCKET;
  }
  return Prepare(s);
}

} // namespace

bool SocketsInit(char reason[SOCKET_REASON_SIZE]) {
  WSADATA data;
  // WSAStartup returns its error itself instead of through WSAGetLastError, so that code goes to
  // Reason.
  int error = WSAStartup(MAKEWORD(2, 2), &data);
  if (error != 0) {
    Reason(reason, error);
    return false;
  }
  return true;
}

SocketHandle SocketListen(const char *address, uint16_t port, char reason[SOCKET_REASON_SIZE]) {
  uint32_t host;
  if (!SocketParseAddress(address, &host)) {
    snprintf(reason, SOCKET_REASON_SIZE, "not an IPv4 address");
    return NO_SOCKET;
  }
  SOCKET s = OpenSocket(SOCK_STREAM, reason);
  if (s == INVALID_SOCKET)
    return NO_SOCKET;
  // No other socket may take the same port beside this one.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
  sockaddr_in a = Address(host, port);
  // A failed bind, as when the port is taken, or a failed listen closes the socket before
  // returning NO_SOCKET.
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
    Reason(reason, WSAGetLastError());
    closesocket(s);
    return NO_SOCKET;
  }
  return static_cast<SocketHandle>(s);
}

uint16_t SocketLocalPort(SocketHandle socket) {
  sockaddr_in a;
  // 0 when the name cannot be read; after listening on port 0 this is the port the system picked.
  return LocalName(socket, &a) ? ntohs(a.sin_port) : 0;
}

bool SocketLocalAddress(SocketHandle socket, char address[SOCKET_PEER_SIZE]) {
  sockaddr_in a;
  if (!LocalName(socket, &a))
    return false;
  AddressText(a, false, address);
  return true;
}

SocketHandle SocketAccept(SocketHandle listener, char peer[SOCKET_PEER_SIZE]) {
  sockaddr_in a{};
  int length = sizeof a;
  SOCKET s = accept(AsSocket(listener), reinterpret_cast<sockaddr *>(&a), &length);
  // With the listener non-blocking, the case of no waiting connection also lands here.
  if (s == INVALID_SOCKET)
    return NO_SOCKET;
  Prepare(s);
  BOOL on = TRUE;
  // Small writes go out at once instead of being held to join later ones.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
  AddressText(a, true, peer);
  return static_cast<SocketHandle>(s);
}

int SocketSend(SocketHandle socket, const void *data, size_t size) {
  // The size is capped at 2^30 so it fits send's int; the count returned may be less than asked.
  int n = send(AsSocket(socket), static_cast<const char *>(data),
               static_cast<int>(size > 0x40000000 ? 0x40000000 : size), 0);
  if (n >= 0)
    return n;
  int error = WSAGetLastError();
  // A full send buffer means nothing sent for now and returns 0; other errors return
  // SOCKET_FAILED.
  return error == WSAEWOULDBLOCK || error == WSAENOBUFS ? 0 : SOCKET_FAILED;
}

int SocketRecv(SocketHandle socket, void *data, size_t size) {
  int n = recv(AsSocket(socket), static_cast<char *>(data),
               static_cast<int>(size > 0x40000000 ? 0x40000000 : size), 0);
  if (n > 0)
    return n;
  // recv's 0 is the peer's orderly close and, like any error, gives SOCKET_FAILED; only
  // WSAEWOULDBLOCK, no data yet, gives 0.
  if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
    return 0;
  return SOCKET_FAILED;
}

void SocketSetSendBuffer(SocketHandle socket, int bytes) {
  setsockopt(AsSocket(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&bytes),
             sizeof bytes);
}

void SocketClose(SocketHandle socket) {
  if (socket != NO_SOCKET)
    closesocket(AsSocket(socket));
}

SocketWakeHandle SocketWakeCreate() {
  char reason[SOCKET_REASON_SIZE];
  SOCKET s = OpenSocket(SOCK_DGRAM, reason);
  if (s == INVALID_SOCKET)
    return NO_SOCKET_WAKE;
  sockaddr_in a = Address(INADDR_LOOPBACK, 0);
  int length = sizeof a;
  // Bound to loopback on a port the system picks, that port read back, and connected to itself: a
  // send on it lands in its own queue and makes it readable in SocketWait's select.
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0 ||
      connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    closesocket(s);
    return NO_SOCKET_WAKE;
  }
  return static_cast<SocketWakeHandle>(s);
}

// A full buffer drops the datagram: the socket is readable then anyway.
void SocketWakeSet(SocketWakeHandle wake) {
  if (wake != NO_SOCKET_WAKE)
    send(static_cast<SOCKET>(wake), "w", 1, 0);
}

void SocketWakeClose(SocketWakeHandle wake) {
  if (wake != NO_SOCKET_WAKE)
    closesocket(static_cast<SOCKET>(wake));
}

bool SocketWait(SocketWaitItem *items, size_t count, SocketWakeHandle wake, uint32_t timeoutMs) {
  fd_set readSet, writeSet, failSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&failSet);
  bool any = false;
  // At most FD_SETSIZE - 1 items enter the sets, one slot kept for the wake socket; later items
  // are not waited on.
  for (size_t i = 0; i < count && i + 1 < FD_SETSIZE; ++i) {
    if (items[i].read)
      FD_SET(AsSocket(items[i].socket), &readSet);
    if (items[i].write) {
      FD_SET(AsSocket(items[i].socket), &writeSet);
      // WinSock reports a failed non-blocking connect in the fail set, not the write set.
      FD_SET(AsSocket(items[i].socket), &failSet);
    }
    any = any || items[i].read || items[i].write;
  }
  SOCKET wakeSocket = static_cast<SOCKET>(wake);
  if (wake != NO_SOCKET_WAKE) {
    FD_SET(wakeSocket, &readSet);
    any = true;
  }
  int r = 0;
  if (any) {
    // 2500 ms, for example, becomes 2 s and 500000 us.
    timeval t{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000 * 1000)};
    r = select(0, &readSet, &writeSet, &failSet, &t);
  } else {
    Sleep(timeoutMs); // select() needs a socket to wait on
  }
  for (size_t i = 0; i < count; ++i) {
    SOCKET s = AsSocket(items[i].socket);
    // A socket in the fail set shows as ready in each direction asked for, so the caller's next
    // send or recv meets the error; r of 0 or below leaves every item not ready.
    bool failed = r > 0 && items[i].write && FD_ISSET(s, &failSet);
    items[i].readable = r > 0 && items[i].read && (FD_ISSET(s, &readSet) || failed);
    items[i].writable = r > 0 && items[i].write && (FD_ISSET(s, &writeSet) || failed);
  }
  // True only when the wake socket is among the ready ones.
  if (r <= 0 || wake == NO_SOCKET_WAKE || !FD_ISSET(wakeSocket, &readSet))
    return false;
  char drain[64];
  // Reads every queued wake datagram, so several SocketWakeSet calls make one wake-up and the next
  // wait does not return at once; the non-blocking socket ends the loop once it is empty.
  while (recv(wakeSocket, drain, sizeof drain, 0) > 0) {
  }
  return true;
}

SocketHandle SocketDatagramOpen(const char *address, uint16_t port,
                                char reason[SOCKET_REASON_SIZE]) {
  uint32_t host;
  if (!SocketParseAddress(address, &host)) {
    snprintf(reason, SOCKET_REASON_SIZE, "not an IPv4 address");
    return NO_SOCKET;
  }
  SOCKET s = OpenSocket(SOCK_DGRAM, reason);
  if (s == INVALID_SOCKET)
    return NO_SOCKET;
  BOOL on = TRUE;
  // Lets a broadcast address be the target; connect on UDP sends nothing, only fixing where send
  // goes.
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
  sockaddr_in a = Address(host, port);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    Reason(reason, WSAGetLastError());
    closesocket(s);
    return NO_SOCKET;
  }
  return static_cast<SocketHandle>(s);
}

bool SocketHostName(char *name, size_t size) {
  if (size == 0 || gethostname(name, static_cast<int>(size)) != 0)
    return false;
  // The last byte is forced to zero so the name is terminated whatever gethostname wrote.
  name[size - 1] = '\0';
  return true;
}
