// Sockets on Linux: BSD sockets, non-blocking and close-on-exec; the wake-up
// is an eventfd, waited for beside the sockets in one poll.
#include "platform/socket.h"

#include "platform/common/socket_text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// At most this many items are polled; later ones are left out and their flags are left untouched.
// fds has one more slot, for the wake.
constexpr size_t MOST_WAIT_ITEMS = 64;

void Reason(char reason[SOCKET_REASON_SIZE], int error) {
  const char *text = error == EADDRINUSE      ? "address in use"
                     : error == EADDRNOTAVAIL ? "address not available on this machine"
                     : error == EACCES        ? "permission denied"
                                              : strerror(error);
  // Longer texts are cut to fit SOCKET_REASON_SIZE and are always terminated.
  snprintf(reason, SOCKET_REASON_SIZE, "%s", text);
}

// The address and port come in host order and are stored in network order.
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

bool LocalName(SocketHandle socket, sockaddr_in *a) {
  socklen_t length = sizeof *a;
  // Also false when the socket is not IPv4.
  return getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr *>(a), &length) == 0 &&
         a->sin_family == AF_INET;
}

} // namespace

// POSIX sockets need no setup, so this always succeeds and leaves the reason untouched.
bool SocketsInit(char[SOCKET_REASON_SIZE]) { return true; }

SocketHandle SocketListen(const char *address, uint16_t port, char reason[SOCKET_REASON_SIZE]) {
  uint32_t host;
  if (!SocketParseAddress(address, &host)) {
    snprintf(reason, SOCKET_REASON_SIZE, "not an IPv4 address");
    return NO_SOCKET;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Reason(reason, errno);
    return NO_SOCKET;
  }
  int on = 1;
  // Lets the port be bound again while old connections on it linger; a failure here is not
  // checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = Address(host, port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    Reason(reason, errno);
    close(fd);
    return NO_SOCKET;
  }
  return fd;
}

uint16_t SocketLocalPort(SocketHandle socket) {
  sockaddr_in a;
  // 0 when the name cannot be read; after listening on port 0, this gives the port the system
  // chose.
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
  socklen_t length = sizeof a;
  int fd;
  do {
    fd = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr *>(&a), &length,
                 SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return NO_SOCKET;
  int on = 1;
  // Turns off the delay that gathers small writes, so each send goes out at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  AddressText(a, true, peer);
  return fd;
}

int SocketSend(SocketHandle socket, const void *data, size_t size) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE.
    n = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0)
    return static_cast<int>(n);
  // 0 means the send buffer is full for now, and the caller tries again later.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? 0 : SOCKET_FAILED;
}

int SocketRecv(SocketHandle socket, void *data, size_t size) {
  ssize_t n;
  do {
    n = recv(static_cast<int>(socket), data, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0)
    return static_cast<int>(n);
  // recv's 0 is the peer's orderly close and so ends as SOCKET_FAILED below; a 0 from here only
  // means no data yet.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return 0;
  return SOCKET_FAILED;
}

void SocketSetSendBuffer(SocketHandle socket, int bytes) {
  // The result is not checked, and the system may adjust the size.
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void SocketClose(SocketHandle socket) {
  if (socket != NO_SOCKET)
    close(static_cast<int>(socket));
}

SocketWakeHandle SocketWakeCreate() {
  // A counter: each set adds 1, and the read after a signalled wait empties it, so several sets
  // before one wait wake it only once.
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? NO_SOCKET_WAKE : fd;
}

void SocketWakeSet(SocketWakeHandle wake) {
  if (wake != NO_SOCKET_WAKE)
    eventfd_write(static_cast<int>(wake), 1);
}

void SocketWakeClose(SocketWakeHandle wake) {
  if (wake != NO_SOCKET_WAKE)
    close(static_cast<int>(wake));
}

bool SocketWait(SocketWaitItem *items, size_t count, SocketWakeHandle wake, uint32_t timeoutMs) {
  pollfd fds[MOST_WAIT_ITEMS + 1];
  if (count > MOST_WAIT_ITEMS)
    count = MOST_WAIT_ITEMS;
  for (size_t i = 0; i < count; ++i) {
    short events =
        static_cast<short>((items[i].read ? POLLIN : 0) | (items[i].write ? POLLOUT : 0));
    // A socket waited for in neither way is left out: a closed one would end
    // the wait at once every time.
    int fd = events != 0 ? static_cast<int>(items[i].socket) : -1;
    // poll ignores a negative fd and reports no events for it.
    fds[i] = pollfd{fd, events, 0};
  }
  size_t n = count;
  if (wake != NO_SOCKET_WAKE)
    fds[n++] = pollfd{static_cast<int>(wake), POLLIN, 0};
  int r;
  do {
    r = poll(fds, n, static_cast<int>(timeoutMs));
  } while (r < 0 && errno == EINTR);
  // On a timeout or a poll error, every flag is false.
  for (size_t i = 0; i < count; ++i) {
    // An error or hang-up marks the socket both readable and writable, so the caller's next recv
    // or send meets the failure.
    bool failed = r > 0 && (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    items[i].readable = r > 0 && ((fds[i].revents & POLLIN) != 0 || failed);
    items[i].writable = r > 0 && ((fds[i].revents & POLLOUT) != 0 || failed);
  }
  // fds[count] is the wake's slot only when a wake was given, and that is checked before the slot
  // is read.
  if (r <= 0 || wake == NO_SOCKET_WAKE || (fds[count].revents & POLLIN) == 0)
    return false;
  eventfd_t value;
  // Empties the counter so the wake does not fire again until the next set.
  eventfd_read(static_cast<int>(wake), &value);
  return true;
}

SocketHandle SocketDatagramOpen(const char *address, uint16_t port,
                                char reason[SOCKET_REASON_SIZE]) {
  uint32_t host;
  if (!SocketParseAddress(address, &host)) {
    snprintf(reason, SOCKET_REASON_SIZE, "not an IPv4 address");
    return NO_SOCKET;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Reason(reason, errno);
    return NO_SOCKET;
  }
  int on = 1;
  // Lets the address be a broadcast one.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a = Address(host, port);
  // Connecting a datagram socket fixes the destination of each send.
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    Reason(reason, errno);
    close(fd);
    return NO_SOCKET;
  }
  return fd;
}

bool SocketHostName(char *name, size_t size) {
  if (size == 0 || gethostname(name, size) != 0)
    return false;
  // gethostname need not terminate a name it cuts short, so the last byte is forced to zero.
  name[size - 1] = '\0';
  return true;
}
