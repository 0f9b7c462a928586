// The server core over real TCP connections on 127.0.0.1: the test is the
// main thread (it feeds frames and does the clients' commands through
// recording actions) and plays the clients with plain sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/serve/serve.h"
#include "console/tx/transmit.h"
#include "platform/event.h"
#include "receive/queue.h"
#include "tests/serve/serve_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the actions, recorded ----

struct Done {
  // For "update" and "stop" the channel is 0, since those actions receive only the job.
  std::string what; // "send", "start", "update", "stop"
  uint8_t channel;
  CanFrame frame;
  uint32_t periodUs;
  int job;
};

// Every action appends here in call order, so tests can check the order as well as the content.
std::vector<Done> g_done;
// When set, RecordSend refuses with this text and records nothing.
const char *g_sendRefusal = nullptr;
// Job numbers start at 7 and grow by one with each start.
int g_nextJob = 7;

const char *RecordSend(uint8_t channel, const CanFrame *frame) {
  if (g_sendRefusal != nullptr)
    return g_sendRefusal;
  g_done.push_back({"send", channel, *frame, 0, -1});
  return nullptr;
}

const char *RecordStart(uint8_t channel, const CanFrame *frame, uint32_t periodUs, int *job) {
  *job = g_nextJob++;
  g_done.push_back({"start", channel, *frame, periodUs, *job});
  return nullptr;
}

const char *RecordUpdate(int job, const CanFrame *frame) {
  g_done.push_back({"update", 0, *frame, 0, job});
  return nullptr;
}

void RecordStop(int job) { g_done.push_back({"stop", 0, CanFrame{}, 0, job}); }

// Positional, so the order must follow the fields of ServeActions.
const ServeActions ACTIONS = {RecordSend, RecordStart, RecordUpdate, RecordStop};

// The main thread's turn: commands done, then a short wait for the thread's
// next word.
void Pump(uint32_t waitMs = 1) {
  // ServePoll carries out on this thread the commands the server thread has queued, then waits up
  // to waitMs for the server to signal again. Pump(0) does not wait.
  ServePoll(&ACTIONS);
  EventWait(ConsumerEvent(), waitMs);
}

// Pumps until the condition holds or about five seconds pass.
template <typename Condition> bool PumpUntil(Condition condition, int ms = 5000) {
  // A timeout returns false without failing the test; callers wrap it in ASSERT or EXPECT.
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (Clock::now() > end)
      return false;
    Pump();
  }
  return true;
}

unsigned Connected() {
  ServeCounts counts;
  ServeGetCounts(&counts);
  return counts.connected;
}

// ---- a client ----

class Client {
public:
  // The receive buffer size is set before connect, so it applies from the handshake on; a small
  // one makes the client slow to take data.
  explicit Client(uint16_t port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    // Non-blocking only after the connect, so the connect itself waits and Read can stop on
    // EAGAIN.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Client() { Close(); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  void Send(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
      // MSG_NOSIGNAL keeps a connection the server closed from raising SIGPIPE. Between partial
      // writes the main thread is pumped, so the server can take the bytes in.
      ssize_t n = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n > 0)
        at += static_cast<size_t>(n);
      else
        Pump();
    }
  }

  void Close() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

  // Reads what has come; false once the server has closed the connection.
  bool Read() {
    // Drains everything that has arrived into got_. A zero-length recv or an error other than
    // EAGAIN marks the connection closed, and that mark stays set.
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        got_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        closed_ = true;
      return !closed_;
    }
  }

  // Pumps until at least n bytes came (or the connection closed); takes them.
  std::string Take(size_t n, int ms = 5000) {
    // On a close or a timeout this returns fewer than n bytes, so Expect then fails, showing what
    // did arrive.
    PumpUntil([&] { return !Read() || got_.size() >= n; }, ms);
    std::string taken = got_.substr(0, n);
    got_.erase(0, taken.size());
    return taken;
  }

  // What comes next is exactly this.
  void Expect(const std::string &text) { EXPECT_EQ(Take(text.size()), text); }

  // Nothing comes for a while.
  void ExpectQuiet(int ms = 50) {
    // Any unread bytes already in got_ also fail the check, not only ones arriving during the
    // wait.
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      Pump();
      Read();
    }
    EXPECT_EQ(got_, "");
  }

  // The server closes the connection (after what it sent).
  bool ExpectClosed(int ms = 5000) {
    // true once the server has closed; what it sent before the close stays in got_.
    return PumpUntil([&] { return !Read(); }, ms);
  }

  std::string &got() { return got_; }

private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string got_;
};

// A client with a bus open, in raw mode when asked.
std::unique_ptr<Client> Opened(uint16_t port, const char *bus, bool raw, int receiveBuffer = 0) {
  // "< hi >" and "< ok >" carry no leading space, while echoes, errors and frames start with one,
  // as the expected texts throughout show.
  auto c = std::make_unique<Client>(port, receiveBuffer);
  c->Expect("< hi >");
  c->Send(std::string("< open ") + bus + " >");
  c->Expect("< ok >");
  if (raw) {
    c->Send("< rawmode >");
    c->Expect("< ok >");
    // Frames go out once the start of the raw mode has passed.
    auto end = Clock::now() + std::chrono::microseconds(SERVE_FRAMES_AFTER_OK_US + 20000);
    while (Clock::now() < end)
      Pump();
  }
  return c;
}

// Counter frame i: id 100, four bytes of i, at second 1734000000 + i.
TextFrame Counter(uint32_t i) {
  // The counter's four bytes, lowest first, e.g. i = 258 gives 02 01 00 00.
  return Frame(0x100, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                       static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 24)});
}

std::string CounterText(uint32_t i) {
  char text[80];
  // The leading space matches the space the server puts before each frame message. Microseconds
  // are always 0 here.
  snprintf(text, sizeof text, " < frame 100 %u.000000 %02X%02X%02X%02X >", 1734000000u + i,
           i & 0xFF, i >> 8 & 0xFF, i >> 16 & 0xFF, i >> 24 & 0xFF);
  return text;
}

void FeedCounter(uint8_t channel, uint32_t i) {
  TextFrame f = Counter(i);
  ServeFrame(channel, &f, 1734000000 + i, 0);
}

ServeConfig Config() {
  ServeConfig config;
  config.address = "127.0.0.1";
  // Port 0 lets the system choose a free port; ServePort reports the one chosen.
  config.port = 0;
  strcpy(config.buses.names[0], "can0");
  strcpy(config.buses.names[1], "longname1");
  config.buses.count = 2;
  return config;
}

class ServeCore : public ::testing::Test {
protected:
  void SetUp() override {
    // The queue events must exist before the server starts; the wait in Pump uses ConsumerEvent.
    ASSERT_TRUE(QueueEventsInit());
    g_done.clear();
    g_sendRefusal = nullptr;
    Start(Config());
  }
  void TearDown() override { ServeStop(&ACTIONS); }

  void Start(const ServeConfig &config) {
    // Stopping first lets a test restart the server with another config, as
    // ErrorFramesOnlyWhenAsked and ReadOnlyRefusesWhatSends do.
    ServeStop(&ACTIONS);
    char reason[SOCKET_REASON_SIZE];
    ASSERT_TRUE(ServeStart(&config, reason)) << reason;
    port_ = ServePort();
    ASSERT_NE(port_, 0);
  }

  uint16_t port_ = 0;
};

TEST_F(ServeCore, GreetsAndAnswersEachHandshakeStepAlone) {
  Client c(port_);
  c.Expect("< hi >");
  c.ExpectQuiet();
  c.Send("< open can0 >");
  c.Expect("< ok >");
  c.ExpectQuiet();
  // Frames of the bus right after rawmode's ok come only a moment later, so
  // that a client that reads the ok alone gets it alone.
  auto sent = Clock::now();
  c.Send("< rawmode >");
  // Frames are fed only once the server reports raw mode, so they are due at the same moment as
  // the ok.
  ASSERT_TRUE(PumpUntil([] {
    ServeCounts counts;
    ServeGetCounts(&counts);
    return counts.client[0].mode == SERVE_RAW;
  }));
  for (uint32_t i = 0; i < 3; ++i)
    FeedCounter(0, i);
  c.Expect("< ok >");
  std::string first = c.Take(CounterText(0).size());
  // The first frame arrives at least SERVE_FRAMES_AFTER_OK_US after the rawmode was sent.
  EXPECT_GE(Clock::now() - sent, std::chrono::microseconds(SERVE_FRAMES_AFTER_OK_US));
  EXPECT_EQ(first, CounterText(0));
  c.Expect(CounterText(1) + CounterText(2));
}

TEST_F(ServeCore, RawModeGetsEveryFrameOfItsBusInOrder) {
  auto a = Opened(port_, "can0", true);
  auto b = Opened(port_, "longname1", true);
  constexpr uint32_t N = 3000;
  // 3000 frames, with the server pumped every 100, check order across many writes; the frame on
  // channel 1 must reach only b.
  for (uint32_t i = 0; i < N; ++i) {
    FeedCounter(0, i);
    if (i % 100 == 99)
      Pump(0);
  }
  TextFrame other = Frame(0x7FF | CANID_EFF_FLAG, {0xAB});
  ServeFrame(1, &other, 5, 42);
  std::string expected;
  for (uint32_t i = 0; i < N; ++i)
    expected += CounterText(i);
  a->Expect(expected);
  // The extended 7FF prints in 8 digits, and 42 µs prints as .000042.
  b->Expect(" < frame 000007FF 5.000042 AB >");
  a->ExpectQuiet();
  ServeCounts counts;
  ServeGetCounts(&counts);
  EXPECT_EQ(counts.connected, 2u);
  EXPECT_EQ(counts.lost, 0u);
  unsigned seen = 0;
  for (const ServeClientCounts &c : counts.client) {
    if (!c.connected)
      continue;
    ++seen;
    EXPECT_TRUE(c.open);
    EXPECT_EQ(c.mode, SERVE_RAW);
    EXPECT_EQ(c.frames, c.channel == 0 ? N : 1u);
    EXPECT_EQ(std::string(c.peer).rfind("127.0.0.1:", 0), 0u) << c.peer;
  }
  EXPECT_EQ(seen, 2u);
}

TEST_F(ServeCore, ErrorFramesOnlyWhenAsked) {
  TextFrame error = Frame(CANID_ERR_FLAG | 0x004, {0, 0x0C, 0, 0, 0, 0, 0, 0});
  TextFrame remote = Frame(0x123 | CANID_RTR_FLAG, {});
  {
    auto c = Opened(port_, "can0", true);
    ServeFrame(0, &error, 1, 2);
    ServeFrame(0, &remote, 1, 3);
    FeedCounter(0, 0);
    c->Expect(CounterText(0));
    c->ExpectQuiet();
  }
  ServeConfig config = Config();
  config.errorFrames = true;
  Start(config);
  auto c = Opened(port_, "can0", true);
  ServeFrame(0, &error, 1, 2);
  ServeFrame(0, &remote, 1, 3);
  FeedCounter(0, 0);
  // With errorFrames set, the error frame is written before the counter, while the remote frame is
  // still dropped.
  c->Expect(" < error 004 1.000002 >" + CounterText(0));
}

TEST_F(ServeCore, SendBecomesACommandOfTheMainThread) {
  auto c = Opened(port_, "longname1", true);
  c->Send("< send 123 2 1 ff >");
  ASSERT_TRUE(PumpUntil([] { return !g_done.empty(); }));
  EXPECT_EQ(g_done[0].what, "send");
  EXPECT_EQ(g_done[0].channel, 1);
  EXPECT_EQ(g_done[0].frame.id, 0x123u);
  EXPECT_FALSE(g_done[0].frame.extended);
  EXPECT_EQ(g_done[0].frame.dlc, 2);
  EXPECT_EQ(g_done[0].frame.data[0], 0x01);
  EXPECT_EQ(g_done[0].frame.data[1], 0xFF);
  c->ExpectQuiet(); // a send that worked is not answered
  // Refused by the bus, or by the frame's checks: told, nothing sent.
  g_sendRefusal = "the channel is not on the bus";
  c->Send("< send 123 0 >");
  c->Expect(" < error the channel is not on the bus >");
  g_sendRefusal = nullptr;
  c->Send("< send 123 1 100 >");
  c->Expect(" < error each byte is one or two hex digits (send ID LEN B0 B1 ...) >");
  EXPECT_EQ(g_done.size(), 1u);
}

TEST_F(ServeCore, RefusalsAreAnsweredInOrderAndTheConnectionStays) {
  Client c(port_);
  c.Expect("< hi >");
  // Four messages in one write are answered in order, and no connection is closed.
  c.Send("< send 123 0 >< bogus >< echo >< rawmode >");
  c.Expect(" < error no bus is open (open NAME first) > < error unknown command > < echo >"
           " < error no bus is open (open NAME first) >");
  c.Send("< open can0 >< open can0 >< controlmode >< isotpmode >< rawmode >< add 0 100 123 0 >");
  c.Expect("< ok > < error a bus is open already (one bus a connection) >"
           " < error control mode is not served > < error ISO-TP mode is not served >< ok >"
           " < error add is a BCM mode command (bcmmode first) >");
  c.Send("< bcmmode >< echo >");
  c.Expect("< ok > < echo >");
  EXPECT_TRUE(g_done.empty());
}

TEST_F(ServeCore, AnUnknownBusIsRefusedAndTheConnectionClosed) {
  Client c(port_);
  c.Expect("< hi >");
  // The echo sent in the same write after the failed open is never answered: got() stays empty
  // after the close.
  c.Send("< open can7 >< echo >");
  c.Expect(" < error could not open bus >");
  EXPECT_TRUE(c.ExpectClosed());
  EXPECT_EQ(c.got(), "");
  EXPECT_TRUE(PumpUntil([] { return Connected() == 0; }));
}

TEST_F(ServeCore, LongLinesAndJunkAreRefusedNotFatal) {
  auto c = Opened(port_, "can0", false);
  // 400 bytes between the brackets are more than one message may hold.
  c->Send("< " + std::string(400, 'x') + " >");
  c->Expect(" < error message too long >");
  // The bytes before '<' are skipped; only the binary bytes inside the message cause the error.
  c->Send(std::string("garbage\x01\x02\xff< send \x01\x02 >", 22));
  c->Expect(" < error binary data in a message >");
  c->Send("< echo >");
  c->Expect(" < echo >");
  EXPECT_TRUE(g_done.empty());
}

TEST_F(ServeCore, AtMostEightClients) {
  std::vector<std::unique_ptr<Client>> clients;
  for (unsigned i = 0; i < SERVE_MAX_CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->Expect("< hi >");
  }
  Client ninth(port_);
  // The ninth connection gets this error and is closed. It counts as refused, not accepted, so
  // accepted ends at 9: the first eight plus next.
  ninth.Expect("< error too many clients (at most 8) >");
  EXPECT_TRUE(ninth.ExpectClosed());
  ASSERT_TRUE(PumpUntil([] { return Connected() == SERVE_MAX_CLIENTS; }));
  // One goes: its place is free again.
  clients[3]->Close();
  ASSERT_TRUE(PumpUntil([] { return Connected() == SERVE_MAX_CLIENTS - 1; }));
  Client next(port_);
  next.Expect("< hi >");
  next.Send("< echo >");
  next.Expect(" < echo >");
  ServeCounts counts;
  ServeGetCounts(&counts);
  EXPECT_EQ(counts.refused, 1u);
  EXPECT_EQ(counts.accepted, SERVE_MAX_CLIENTS + 1u);
}

// A client that reads nothing loses frames, counted; one that reads as fast
// as it can beside it loses none, and gets every frame in order.
TEST_F(ServeCore, ASlowClientLosesFramesAndNoOtherDoes) {
  // The slow client's 4096-byte receive buffer fills quickly, while a thread drains the fast one
  // the whole time.
  auto slow = Opened(port_, "can0", true, 4096);
  auto fast = Opened(port_, "can0", true);
  constexpr uint32_t N = 15000;
  std::string expected;
  for (uint32_t i = 0; i < N; ++i)
    expected += CounterText(i);
  std::atomic<bool> done{false};
  std::atomic<size_t> gotSize{0};
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    while (!done.load() && got.size() < expected.size()) {
      pollfd p{fast->fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      ssize_t n = recv(fast->fd(), buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      got.append(buffer, static_cast<size_t>(n));
      gotSize = got.size();
    }
  });
  // About 10,000 frames a second.
  auto start = Clock::now();
  for (uint32_t i = 0; i < N; ++i) {
    FeedCounter(0, i);
    if (i % 50 == 49) {
      ServePoll(&ACTIONS);
      std::this_thread::sleep_until(start + std::chrono::microseconds(100 * (i + 1)));
    }
  }
  // Waits until some client has all N frames with none lost; the result is not asserted here, as
  // the comparison of texts below decides.
  PumpUntil([] {
    ServeCounts counts;
    ServeGetCounts(&counts);
    for (const ServeClientCounts &c : counts.client)
      if (c.connected && c.lost == 0 && c.frames == N)
        return true;
    return false;
  });
  auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end && gotSize.load() < expected.size())
    Pump(5); // the thread sends the rest
  done = true;
  reader.join();
  EXPECT_TRUE(got == expected) << "the fast client got " << got.size() << " of " << expected.size()
                               << " bytes";
  ServeCounts counts;
  ServeGetCounts(&counts);
  uint64_t lostOfAll = 0;
  unsigned lossless = 0, lossy = 0;
  for (const ServeClientCounts &c : counts.client) {
    if (!c.connected)
      continue;
    // Every frame fed is either sent or counted lost for each client.
    EXPECT_EQ(c.frames + c.lost, N);
    lostOfAll += c.lost;
    (c.lost == 0 ? lossless : lossy)++;
  }
  EXPECT_EQ(lossless, 1u);
  EXPECT_EQ(lossy, 1u);
  EXPECT_EQ(counts.lost, lostOfAll);
  // What the slow one gets is whole frames, in order, with gaps.
  slow->Read();
  std::string &text = slow->got();
  EXPECT_EQ(text.rfind(CounterText(0), 0), 0u);
  size_t at = 0;
  uint32_t previous = 0;
  unsigned frames = 0;
  while (at < text.size()) {
    size_t end = text.find('>', at);
    if (end == std::string::npos)
      break; // the rest is still under way
    std::string one = text.substr(at, end + 1 - at);
    unsigned second;
    // The seconds field gives the counter back, so each frame can be checked whole and in
    // increasing order.
    ASSERT_EQ(sscanf(one.c_str(), " < frame 100 %u.000000 ", &second), 1) << one;
    uint32_t i = second - 1734000000u;
    EXPECT_EQ(one, CounterText(i));
    if (frames > 0) {
      EXPECT_GT(i, previous);
    }
    previous = i;
    ++frames;
    at = end + 1;
  }
  EXPECT_GT(frames, 0u);
}

// Frames fill its buffer, and then its answers find no room either: the
// connection is closed, counted, at once.
TEST_F(ServeCore, AClientThatReadsNothingIsClosedWhenItsAnswersFindNoRoom) {
  auto c = Opened(port_, "can0", true, 4096);
  // Frames until the system's buffers are full too, then until its own is.
  for (uint32_t i = 0; i < 20000; ++i)
    FeedCounter(0, i);
  auto end = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < end)
    Pump();
  for (uint32_t i = 0; i < 20000; ++i)
    FeedCounter(0, i);
  std::string echoes;
  for (int i = 0; i < 1000; ++i)
    echoes += "< echo >";
  // 1000 echoes need answers the full buffer cannot take, and the server closes the connection.
  c->Send(echoes);
  ASSERT_TRUE(PumpUntil([] { return Connected() == 0; }));
  ServeCounts counts;
  ServeGetCounts(&counts);
  EXPECT_EQ(counts.closed, 1u);
  EXPECT_GT(counts.lost, 0u);
}

TEST_F(ServeCore, AHalfCommandAtDisconnectDoesNothingAndItsSendsStop) {
  auto c = Opened(port_, "can0", false);
  c->Send("< add 0 100000 123 1 aa >");
  ASSERT_TRUE(PumpUntil([] { return g_done.size() == 1; }));
  EXPECT_EQ(g_done[0].what, "start");
  int job = g_done[0].job;
  // No '>' follows, so this send is never carried out. The close ends the client, and its cyclic
  // job must be stopped.
  c->Send("< send 123 1 2");
  c->Close();
  ASSERT_TRUE(PumpUntil([] { return Connected() == 0; }));
  ASSERT_EQ(g_done.size(), 2u);
  EXPECT_EQ(g_done[1].what, "stop");
  EXPECT_EQ(g_done[1].job, job);
}

TEST_F(ServeCore, BcmModeSubscriptionsChooseTheFrames) {
  auto c = Opened(port_, "can0", false);
  // The filter with mask ff passes 200 only when byte 0 changes, so the second {1} is dropped. 124
  // and the extended 123 match no subscription, while 123 with no data still matches.
  c->Send("< subscribe 0 0 123 >< filter 0 0 200 1 ff >");
  c->Send("< echo >");
  c->Expect(" < echo >"); // the commands before it are done
  TextFrame frames[] = {
      Frame(0x123, {1}), Frame(0x124, {2}), Frame(0x123 | CANID_EFF_FLAG, {3}),
      Frame(0x200, {1}), Frame(0x200, {1}), Frame(0x200, {2}),
      Frame(0x123, {}),
  };
  for (const TextFrame &f : frames)
    ServeFrame(0, &f, 10, 0);
  c->Expect(" < frame 123 10.000000 01 > < frame 200 10.000000 01 >"
            " < frame 200 10.000000 02 > < frame 123 10.000000 >");
  c->Send("< unsubscribe 123 >< unsubscribe 124 >< echo >");
  c->Expect(" < error no subscription of this identifier > < echo >");
  // After the unsubscribe, a frame that matched before reaches the client no longer.
  ServeFrame(0, &frames[0], 10, 0);
  c->ExpectQuiet();
}

TEST_F(ServeCore, BcmThrottleHoldsTheNewestFrame) {
  auto c = Opened(port_, "can0", false);
  c->Send("< subscribe 0 300000 300 >< echo >");
  c->Expect(" < echo >");
  auto first = Clock::now();
  for (uint8_t i = 1; i <= 3; ++i) {
    TextFrame f = Frame(0x300, {i});
    ServeFrame(0, &f, i, 0);
  }
  // Frame 1 goes at once and 3 is held, replacing 2. ServePoll returns the microseconds until the
  // held frame is due, which is at most the 300000 interval.
  int64_t due = ServePoll(&ACTIONS);
  EXPECT_GT(due, 0);
  EXPECT_LE(due, 300000);
  c->Expect(" < frame 300 1.000000 01 >");
  // The held frame keeps its own time, 3.000000, though it is sent at least 300 ms later.
  c->Expect(" < frame 300 3.000000 03 >");
  EXPECT_GE(Clock::now() - first, std::chrono::milliseconds(300));
  c->ExpectQuiet();
}

TEST_F(ServeCore, BcmCyclicSendsGoThroughTheActions) {
  auto c = Opened(port_, "longname1", false);
  c->Send("< add 1 500000 1ABCDEF0 2 1 2 >");
  c->Send("< update 1ABCDEF0 1 3 >");
  // A second add of the same identifier stops the first job and starts a new one, hence stop then
  // start in the record.
  c->Send("< add 0 1000 1ABCDEF0 0 >"); // again: replaces the first
  c->Send("< update 124 0 >< delete 124 >< echo >");
  c->Expect(" < error no cyclic send of this identifier (add it first) >"
            " < error no cyclic send of this identifier > < echo >");
  c->Send("< delete 1ABCDEF0 >< echo >");
  c->Expect(" < echo >");
  // start, update, stop, start, stop. The failed update and delete of 124 record nothing.
  ASSERT_EQ(g_done.size(), 5u);
  EXPECT_EQ(g_done[0].what, "start");
  EXPECT_EQ(g_done[0].channel, 1);
  EXPECT_EQ(g_done[0].periodUs, 1500000u);
  EXPECT_EQ(g_done[0].frame.id, 0x1ABCDEF0u);
  EXPECT_TRUE(g_done[0].frame.extended);
  EXPECT_EQ(g_done[0].frame.dlc, 2);
  EXPECT_EQ(g_done[1].what, "update");
  EXPECT_EQ(g_done[1].job, g_done[0].job);
  EXPECT_EQ(g_done[1].frame.data[0], 3);
  EXPECT_EQ(g_done[2].what, "stop");
  EXPECT_EQ(g_done[2].job, g_done[0].job);
  EXPECT_EQ(g_done[3].what, "start");
  EXPECT_EQ(g_done[3].periodUs, 1000u);
  EXPECT_EQ(g_done[4].what, "stop");
  EXPECT_EQ(g_done[4].job, g_done[3].job);
}

TEST_F(ServeCore, ReadOnlyRefusesWhatSends) {
  ServeConfig config = Config();
  config.readonly = true;
  Start(config);
  auto c = Opened(port_, "can0", true);
  c->Send("< send 123 0 >");
  c->Expect(" < error this server is read-only: nothing is sent >");
  c->Send("< bcmmode >< add 0 1000 123 0 >< subscribe 0 0 100 >< echo >");
  // Read-only errors end with ": nothing is sent". The subscribe still works, and the counter
  // frame arrives through it.
  c->Expect("< ok > < error this server is read-only: nothing is sent > < echo >");
  FeedCounter(0, 5);
  c->Expect(" < frame 100 1734000005.000000 05 00 00 00 >");
  EXPECT_TRUE(g_done.empty());
}

TEST_F(ServeCore, CommandsFasterThanTheMainThreadAreAllDone) {
  auto c = Opened(port_, "can0", false);
  constexpr int N = 500;
  std::string many;
  for (int i = 0; i < N; ++i)
    many += "< echo >";
  // All 500 echoes arrive before any pump; each gets its answer, none dropped.
  c->Send(many); // while the main thread does not look
  std::string answers;
  for (int i = 0; i < N; ++i)
    answers += " < echo >";
  c->Expect(answers);
}

TEST_F(ServeCore, ACommandWakesTheMainThread) {
  Client c(port_);
  c.Expect("< hi >");
  // Drains the signals left from the greeting, so the wait below can only succeed through the
  // echo.
  while (EventWait(ConsumerEvent(), 0)) {
  }
  c.Send("< echo >");
  EXPECT_TRUE(EventWait(ConsumerEvent(), 5000));
}

TEST_F(ServeCore, StopEndsTheConnectionsAndTheirSends) {
  auto c = Opened(port_, "can0", false);
  c->Send("< add 0 1000 123 0 >");
  ASSERT_TRUE(PumpUntil([] { return g_done.size() == 1; }));
  // Stopping stops the cyclic job at once, before returning, and closes the connection: recv then
  // reads 0, an orderly close.
  ServeStop(&ACTIONS);
  ASSERT_EQ(g_done.size(), 2u);
  EXPECT_EQ(g_done[1].what, "stop");
  char buffer[16];
  pollfd p{c->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(recv(c->fd(), buffer, sizeof buffer, 0), 0);
  EXPECT_FALSE(ServeRunning());
  EXPECT_EQ(ServePort(), 0);
}

TEST_F(ServeCore, TheBeaconNamesTheServerAndItsBuses) {
  uint16_t port;
  int receiver = DatagramReceiver(&port);
  ServeConfig config = Config();
  config.beaconAddress = "127.0.0.1";
  config.beaconPort = port;
  // The quotes, '<', '>' and '&' are escaped as XML entities in the beacon's attributes.
  config.beaconName = "bench \"7\"";
  config.beaconType = "ZoRuda2";
  config.beaconDescription = "qzsim <board 0> & more";
  Start(config);
  pollfd p{receiver, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char datagram[2048];
  ssize_t n = recv(receiver, datagram, sizeof datagram, 0);
  close(receiver);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(datagram, static_cast<size_t>(n)),
            "<CANBeacon name=\"bench &quot;7&quot;\" type=\"ZoRuda2\" "
            "description=\"qzsim &lt;board 0&gt; &amp; more\"><URL>can://127.0.0.1:" +
                std::to_string(port_) +
                "</URL><Bus name=\"can0\"/><Bus name=\"longname1\"/></CANBeacon>");
}

TEST(ServeStart, RefusesWithTheReason) {
  char reason[SOCKET_REASON_SIZE];
  // Holding a listening socket on a port makes ServeStart on that same port fail with "address in
  // use".
  SocketHandle taken = SocketListen("127.0.0.1", 0, reason);
  ASSERT_NE(taken, NO_SOCKET) << reason;
  ServeConfig config = Config();
  config.port = SocketLocalPort(taken);
  EXPECT_FALSE(ServeStart(&config, reason));
  EXPECT_STREQ(reason, "address in use");
  SocketClose(taken);
  config.port = 0;
  config.address = "192.0.2.1"; // TEST-NET-1: no address of this machine
  EXPECT_FALSE(ServeStart(&config, reason));
  EXPECT_STREQ(reason, "address not available on this machine");
  config.address = "localhost";
  EXPECT_FALSE(ServeStart(&config, reason));
  EXPECT_STREQ(reason, "not an IPv4 address");
  EXPECT_FALSE(ServeRunning());
  // Then it starts, and not twice.
  config.address = "127.0.0.1";
  ASSERT_TRUE(ServeStart(&config, reason)) << reason;
  // A second start while the server runs is refused, and the first keeps running until ServeStop.
  EXPECT_FALSE(ServeStart(&config, reason));
  EXPECT_STREQ(reason, "the server runs already");
  ServeStop(&ACTIONS);
}

} // namespace
