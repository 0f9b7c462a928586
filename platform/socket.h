// IPv4 sockets for a server thread: a TCP socket listening on an address and
// port, the connections it accepts, sends and receives that never block, a
// wait on several sockets that another thread can cut short, and UDP
// datagrams (a broadcast beacon). Addresses are dotted text ("127.0.0.1").
// Every socket is non-blocking; a connection has Nagle's delay off (a server
// batches its own writes). Writing to a connection whose peer has gone never
// raises a signal: the send fails instead.
#pragma once
#include <cstddef>
#include <cstdint>

// Wide enough for any platform's handle; NO_SOCKET is never a valid one.
typedef intptr_t SocketHandle;
constexpr SocketHandle NO_SOCKET = -1;

// A failure's text ("address in use"), terminator included.
constexpr size_t SOCKET_REASON_SIZE = 96;
// "255.255.255.255:65535" and its terminator.
constexpr size_t SOCKET_PEER_SIZE = 22;

// Makes sockets usable in this process (Windows: WinSock 2.2). May be called
// more than once; false, with the reason, when the system has none.
bool SocketsInit(char reason[SOCKET_REASON_SIZE]);

// Reads a dotted IPv4 address: four decimal numbers 0 to 255, nothing else.
// The address in host order; false when the text is not one.
bool SocketParseAddress(const char *text, uint32_t *address);
// Whether the address (host order) is one of this machine's loopback
// addresses (127.0.0.0/8).
bool SocketIsLoopback(uint32_t address);

// A TCP socket listening on address:port (port 0: one the system picks; see
// SocketLocalPort). A port left by an earlier run is taken again at once.
// NO_SOCKET with the reason ("address in use", "address not available",
// "permission denied", or the system's text) when it cannot listen.
SocketHandle SocketListen(const char *address, uint16_t port, char reason[SOCKET_REASON_SIZE]);

// The port the socket is bound to; 0 when it has none.
uint16_t SocketLocalPort(SocketHandle socket);
// The address the socket is bound to, as text; false when it has none.
bool SocketLocalAddress(SocketHandle socket, char address[SOCKET_PEER_SIZE]);

// A connection waiting on the listener, with its peer as "a.b.c.d:port";
// NO_SOCKET when none waits (or it failed before it was taken).
SocketHandle SocketAccept(SocketHandle listener, char peer[SOCKET_PEER_SIZE]);

constexpr int SOCKET_FAILED = -1;
// What a connection took of size bytes: maybe fewer, 0 when it takes nothing
// now, SOCKET_FAILED when the connection is gone.
int SocketSend(SocketHandle socket, const void *data, size_t size);
// Bytes received into data (at most size), 0 when nothing waits,
// SOCKET_FAILED when the peer closed the connection or it failed.
int SocketRecv(SocketHandle socket, void *data, size_t size);

// Bounds what the system keeps for a connection's sends (the rest waits in
// the caller's own buffer, where it can be counted).
void SocketSetSendBuffer(SocketHandle socket, int bytes);

void SocketClose(SocketHandle socket);

// A wake-up for a thread in SocketWait, set from any thread. Setting it
// while nobody waits makes the next wait return at once.
typedef intptr_t SocketWakeHandle;
constexpr SocketWakeHandle NO_SOCKET_WAKE = -1;
SocketWakeHandle SocketWakeCreate();
void SocketWakeSet(SocketWakeHandle wake);
void SocketWakeClose(SocketWakeHandle wake);

// One socket of a wait: what is waited for, and what was found.
struct SocketWaitItem {
  SocketHandle socket;
  bool read;     // data, a waiting connection (a listener), or the peer's close
  bool write;    // room to send
  bool readable; // set by SocketWait
  bool writable; // set by SocketWait
};

// Waits until a socket is ready as its item asks, the wake-up is set, or
// timeoutMs passes, and fills readable and writable (a failed connection is
// both, where it is waited for). A socket waited for in neither way is not
// looked at. Returns whether the wake-up was set; it is reset.
bool SocketWait(SocketWaitItem *items, size_t count, SocketWakeHandle wake, uint32_t timeoutMs);

// A UDP socket sending to address:port (a broadcast address allowed); its
// datagrams go out with SocketSend. NO_SOCKET with the reason.
SocketHandle SocketDatagramOpen(const char *address, uint16_t port,
                                char reason[SOCKET_REASON_SIZE]);

// This machine's name; false when the system gives none.
bool SocketHostName(char *name, size_t size);
