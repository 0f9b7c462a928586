// The platform's sockets (platform/socket.h) on Linux: addresses, a
// connection's life, the wait and its wake-up, datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/socket.h"
#include "tests/serve/serve_support.h"

namespace {

TEST(SocketAddress, ReadsDottedIPv4Only) {
  struct Case {
    const char *text;
    bool good;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"10.1.2.3", true, 0x0A010203},
      {"001.002.003.004", true, 0x01020304},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.", false, 0},
      {"1.2.3.4 ", false, 0},
      {" 1.2.3.4", false, 0},
      {"1..3.4", false, 0},
      {"0001.2.3.4", false, 0},
      {"localhost", false, 0},
      {"", false, 0},
      {"1.2.3.-4", false, 0},
      {"::1", false, 0},
  };
  // For a refused text only the result is checked, not what the parse left in address.
  for (const Case &c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(SocketParseAddress(c.text, &address), c.good) << c.text;
    if (c.good) {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
  // 0x7FFFFFFE counts as loopback too, so the test takes the whole 127.x.x.x block as loopback,
  // not only 127.0.0.1.
  EXPECT_TRUE(SocketIsLoopback(0x7F000001));
  EXPECT_TRUE(SocketIsLoopback(0x7FFFFFFE));
  EXPECT_FALSE(SocketIsLoopback(0));
  EXPECT_FALSE(SocketIsLoopback(0xC0A80001));
}

// The connect completes into the listener's backlog, before any SocketAccept; EXPECT rather than
// ASSERT because the helper returns a value.
int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  return fd;
}

TEST(Socket, AConnectionsLife) {
  char reason[SOCKET_REASON_SIZE];
  ASSERT_TRUE(SocketsInit(reason));
  SocketHandle listener = SocketListen("127.0.0.1", 0, reason);
  ASSERT_NE(listener, NO_SOCKET) << reason;
  uint16_t port = SocketLocalPort(listener);
  ASSERT_NE(port, 0);
  char peer[SOCKET_PEER_SIZE];
  EXPECT_EQ(SocketAccept(listener, peer), NO_SOCKET); // none waits: at once

  int client = ConnectTo(port);
  SocketWaitItem item{listener, true, false, false, false};
  // SocketWait returns true only when the wake-up ended it (see TheWakeUpEndsAWait), so a ready
  // socket gives false; readable on a listener means a connection waits to be accepted.
  EXPECT_FALSE(SocketWait(&item, 1, NO_SOCKET_WAKE, 5000));
  EXPECT_TRUE(item.readable);
  SocketHandle server = SocketAccept(listener, peer);
  ASSERT_NE(server, NO_SOCKET);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(client, reinterpret_cast<sockaddr *>(&local), &length);
  // The peer text is "address:port" of the client's end, which getsockname on the client reports.
  EXPECT_EQ(std::string(peer), "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));

  char buffer[16];
  EXPECT_EQ(SocketRecv(server, buffer, sizeof buffer), 0); // nothing yet: at once
  ASSERT_EQ(send(client, "abc", 3, 0), 3);
  // Reassigned so that readable from the last wait cannot carry over.
  item = SocketWaitItem{server, true, false, false, false};
  SocketWait(&item, 1, NO_SOCKET_WAKE, 5000);
  EXPECT_TRUE(item.readable);
  EXPECT_EQ(SocketRecv(server, buffer, sizeof buffer), 3);
  EXPECT_EQ(SocketSend(server, "hello", 5), 5);
  EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 5);

  // The peer goes: reading says so, and writing fails without a signal.
  close(client);
  // The item still asks to read the server end; the close makes it readable, and SocketRecv must
  // then tell the end apart from the 0 that means no data yet.
  SocketWait(&item, 1, NO_SOCKET_WAKE, 5000);
  EXPECT_TRUE(item.readable);
  EXPECT_EQ(SocketRecv(server, buffer, sizeof buffer), SOCKET_FAILED);
  // The first writes after the peer's close can still be taken locally; failure comes once the
  // peer's reset is back, so up to 100 tries are allowed.
  int sent = 0;
  for (int i = 0; i < 100 && sent != SOCKET_FAILED; ++i)
    sent = SocketSend(server, "x", 1);
  EXPECT_EQ(sent, SOCKET_FAILED);
  SocketClose(server);
  SocketClose(listener);
}

// A connection reset by its peer, left out of a wait (its commands are not
// wanted now): the wait does not end for it.
TEST(Socket, ASocketWaitedForInNeitherWayIsLeftOut) {
  char reason[SOCKET_REASON_SIZE];
  SocketHandle listener = SocketListen("127.0.0.1", 0, reason);
  ASSERT_NE(listener, NO_SOCKET) << reason;
  int client = ConnectTo(SocketLocalPort(listener));
  SocketWaitItem item{listener, true, false, false, false};
  SocketWait(&item, 1, NO_SOCKET_WAKE, 5000);
  char peer[SOCKET_PEER_SIZE];
  SocketHandle server = SocketAccept(listener, peer);
  ASSERT_NE(server, NO_SOCKET);
  // Linger on with a zero time makes close send a reset instead of an orderly end.
  linger reset{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(client);
  // Neither read nor write is asked, so the reset must not end the wait: it runs its full 20 ms
  // and returns false with no flags set.
  item = SocketWaitItem{server, false, false, false, false};
  EXPECT_FALSE(SocketWait(&item, 1, NO_SOCKET_WAKE, 20));
  EXPECT_FALSE(item.readable);
  EXPECT_FALSE(item.writable);
  // Asking to read again, the same reset now shows as readable and the read fails.
  item.read = true;
  SocketWait(&item, 1, NO_SOCKET_WAKE, 5000);
  EXPECT_TRUE(item.readable);
  char buffer[4];
  EXPECT_EQ(SocketRecv(server, buffer, sizeof buffer), SOCKET_FAILED);
  SocketClose(server);
  SocketClose(listener);
}

TEST(Socket, ABusyPortIsRefusedWithItsReason) {
  char reason[SOCKET_REASON_SIZE];
  SocketHandle first = SocketListen("127.0.0.1", 0, reason);
  ASSERT_NE(first, NO_SOCKET) << reason;
  // The second listener on the first one's port is refused, and reason names the cause.
  EXPECT_EQ(SocketListen("127.0.0.1", SocketLocalPort(first), reason), NO_SOCKET);
  EXPECT_STREQ(reason, "address in use");
  SocketClose(first);
  // 256 is out of range, so the text is refused as an address before any socket is bound.
  EXPECT_EQ(SocketListen("127.0.0.256", 0, reason), NO_SOCKET);
  EXPECT_STREQ(reason, "not an IPv4 address");
}

TEST(Socket, TheWakeUpEndsAWait) {
  SocketWakeHandle wake = SocketWakeCreate();
  ASSERT_NE(wake, NO_SOCKET_WAKE);
  // Nothing: the time-out.
  EXPECT_FALSE(SocketWait(nullptr, 0, wake, 10));
  // Set before the wait: it returns at once, and the set is used up.
  SocketWakeSet(wake);
  // Two sets before a wait count as one: the first wait uses it up and the zero-time wait after it
  // times out.
  SocketWakeSet(wake);
  EXPECT_TRUE(SocketWait(nullptr, 0, wake, 5000));
  EXPECT_FALSE(SocketWait(nullptr, 0, wake, 0));
  // Set from another thread during the wait.
  auto start = std::chrono::steady_clock::now();
  // The 20 ms sleep lets the set land while the main thread is already waiting; the 30 s bound
  // shows the set ended the 60 s wait, not its time-out.
  std::thread setter([wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SocketWakeSet(wake);
  });
  EXPECT_TRUE(SocketWait(nullptr, 0, wake, 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  setter.join();
  SocketWakeClose(wake);
}

TEST(Socket, DatagramsGoToTheirAddress) {
  uint16_t port;
  int receiver = DatagramReceiver(&port);
  char reason[SOCKET_REASON_SIZE];
  SocketHandle sender = SocketDatagramOpen("127.0.0.1", port, reason);
  ASSERT_NE(sender, NO_SOCKET) << reason;
  char local[SOCKET_PEER_SIZE];
  ASSERT_TRUE(SocketLocalAddress(sender, local));
  EXPECT_STREQ(local, "127.0.0.1");
  EXPECT_EQ(SocketSend(sender, "beacon", 6), 6);
  char buffer[16];
  EXPECT_EQ(recv(receiver, buffer, sizeof buffer, 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "beacon");
  SocketClose(sender);
  close(receiver);
  // Only dotted IPv4 text is taken, so a name is refused.
  EXPECT_EQ(SocketDatagramOpen("nowhere", 1, reason), NO_SOCKET);
  char name[256];
  EXPECT_TRUE(SocketHostName(name, sizeof name));
  EXPECT_GT(strlen(name), 0u);
}

} // namespace
