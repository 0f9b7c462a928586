// Checks of the WinSock side of platform/socket.h, run under Wine: prints
// "ok: ..." for every check that holds and "FAIL: ..." for every one that
// does not, and exits with 1 when any failed. The peer is a plain WinSock
// client in the same process.
// WinSock 2 before windows.h, which would bring the old WinSock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/socket.h"
#include "platform/thread.h"

namespace {

// Counts the failed checks, and main's exit code is 1 when it is not zero.
int g_failures = 0;

// Flushes each line, so the output up to a check stands even if a later wait blocks.
void Check(bool holds, const char *what) {
  printf("%s: %s\n", holds ? "ok" : "FAIL", what);
  fflush(stdout);
  if (!holds)
    ++g_failures;
}

// Connects on loopback with plain blocking WinSock; the port must already be listening.
SOCKET ConnectTo(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  Check(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0, "a client connects");
  return s;
}

// Shared by main and the thread WakeLater runs on; main sets it before that thread starts.
SocketWakeHandle g_wake = NO_SOCKET_WAKE;

// The 50 ms sleep lets main enter its 20000 ms wait first, so the wake-up, not the timeout, has to
// end it.
void WakeLater() {
  Sleep(50);
  SocketWakeSet(g_wake);
}

} // namespace

int main() {
  char reason[SOCKET_REASON_SIZE];
  Check(SocketsInit(reason), "WinSock starts");
  SocketHandle listener = SocketListen("127.0.0.1", 0, reason);
  Check(listener != NO_SOCKET, "listens on 127.0.0.1, a port the system picks");
  // Port 0 let the system choose; SocketLocalPort reads back which port it chose.
  uint16_t port = SocketLocalPort(listener);
  Check(port != 0, "the port is known");
  Check(SocketListen("127.0.0.1", port, reason) == NO_SOCKET &&
            strcmp(reason, "address in use") == 0,
        "a busy port: \"address in use\"");
  char peer[SOCKET_PEER_SIZE];
  Check(SocketAccept(listener, peer) == NO_SOCKET, "no connection waits: at once");

  SOCKET client = ConnectTo(port);
  // SocketWait's return is ignored here; the check reads item.readable, which the wait fills.
  SocketWaitItem item{listener, true, false, false, false};
  SocketWait(&item, 1, NO_SOCKET_WAKE, 5000);
  Check(item.readable, "the wait sees the connection");
  SocketHandle server = SocketAccept(listener, peer);
  Check(server != NO_SOCKET && strncmp(peer, "127.0.0.1:", 10) == 0, "accepted, its peer named");

  char buffer[16];
  // 0 means no data yet, which differs from SOCKET_FAILED, the result a closed peer gives.
  Check(SocketRecv(server, buffer, sizeof buffer) == 0, "nothing to read: 0 at once");
  send(client, "abc", 3, 0);
  item = SocketWaitItem{server, true, false, false, false};
  SocketWait(&item, 1, NO_SOCKET_WAKE, 5000);
  Check(item.readable && SocketRecv(server, buffer, sizeof buffer) == 3, "reads what came");
  Check(SocketSend(server, "hello", 5) == 5 && recv(client, buffer, sizeof buffer, 0) == 5,
        "sends");

  g_wake = SocketWakeCreate();
  Check(g_wake != NO_SOCKET_WAKE, "a wake-up");
  // The server has no unread data now, so this short wait ends on its timeout and returns false.
  Check(!SocketWait(&item, 1, g_wake, 20), "a wait times out");
  Check(ThreadStart(WakeLater), "a thread to wake it");
  DWORD start = GetTickCount();
  // GetTickCount wraps, but unsigned subtraction still gives the elapsed milliseconds.
  Check(SocketWait(&item, 1, g_wake, 20000) && GetTickCount() - start < 10000,
        "the wake-up from the thread ends the wait");
  SocketWakeSet(g_wake);
  // The first wait returns true at once; the 0 ms wait returning false shows that one wait used up
  // the set wake-up.
  Check(SocketWait(nullptr, 0, g_wake, 5000) && !SocketWait(nullptr, 0, g_wake, 0),
        "a wake-up set before the wait ends it once");

  closesocket(client);
  // Closing the client makes the server readable, and its read then fails.
  SocketWait(&item, 1, NO_SOCKET_WAKE, 5000);
  Check(item.readable && SocketRecv(server, buffer, sizeof buffer) == SOCKET_FAILED,
        "the peer's close reads as failed");

  // A plain UDP receiver on a loopback port the system picks; getsockname reads that port back
  // into a.
  SOCKET receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof a;
  bind(receiver, reinterpret_cast<sockaddr *>(&a), sizeof a);
  getsockname(receiver, reinterpret_cast<sockaddr *>(&a), &length);
  SocketHandle datagram = SocketDatagramOpen("127.0.0.1", ntohs(a.sin_port), reason);
  Check(datagram != NO_SOCKET && SocketSend(datagram, "beacon", 6) == 6, "a datagram goes");
  Check(recv(receiver, buffer, sizeof buffer, 0) == 6, "and arrives");
  char name[256];
  Check(SocketHostName(name, sizeof name) && name[0] != '\0', "the machine's name");

  // Handles from the platform layer close with SocketClose; raw WinSock sockets close with
  // closesocket.
  SocketClose(datagram);
  closesocket(receiver);
  SocketWakeClose(g_wake);
  SocketClose(server);
  SocketClose(listener);
  return g_failures == 0 ? 0 : 1;
}
