// The transmit scheduler alone: streams of scripted frames, a write function
// that records each request and answers with scripted statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console/activity.h"
#include "console/tx/transmit.h"
#include "protocol/frame_bits.h"

namespace {

// What a stream's source does when it is told a frame was sent.
enum OnSent {
  GO_ON,
  STOP_SELF,    // stops its own stream
  STOP_START_C, // stops its own stream and starts stream C (index 2)
};

struct ScriptedStream {
  uint8_t channel;
  std::vector<std::pair<uint32_t, int>> frames; // identifier, deadline in ms from now
  OnSent onFirstSent;
};

struct World {
  std::vector<ScriptedStream> streams;
  std::vector<size_t> taken; // frames handed out per stream
  std::vector<int> number;   // the scheduler's stream number per stream
  std::vector<unsigned> nextCalls;
  std::deque<uint16_t> statuses; // the write's answers, QZ_OK once used up
  std::vector<std::string> writes;
  std::vector<std::string> outcomes;
  int64_t start;
};

World g_world;

const char *OUTCOME_NAME[] = {"sent", "full", "refused"};

std::string Id(uint32_t id) {
  char text[16];
  snprintf(text, sizeof text, "%x", id);
  return text;
}

bool Next(unsigned cookie, TxFrame *frame) {
  ++g_world.nextCalls[cookie];
  const ScriptedStream &s = g_world.streams[cookie];
  size_t &taken = g_world.taken[cookie];
  if (taken == s.frames.size())
    return false;
  *frame = TxFrame{};
  frame->channel = s.channel;
  frame->frame.id = s.frames[taken].first;
  frame->frame.dlc = 1;
  frame->frame.data[0] = static_cast<uint8_t>(taken);
  frame->deadlineUs = g_world.start + int64_t(s.frames[taken].second) * 1000;
  ++taken;
  return true;
}

extern const TxSource SCRIPTED;

void Start(unsigned cookie) { g_world.number[cookie] = TxStreamStart(&SCRIPTED, cookie); }

void Done(unsigned cookie, const TxFrame *frame, TxOutcome outcome, int64_t, const ErrorText) {
  g_world.outcomes.push_back(Id(frame->frame.id) + " " + OUTCOME_NAME[outcome]);
  OnSent action = g_world.streams[cookie].onFirstSent;
  if (outcome != TX_SENT || action == GO_ON)
    return;
  g_world.streams[cookie].onFirstSent = GO_ON;
  TxStreamStop(g_world.number[cookie]);
  if (action == STOP_START_C)
    Start(2);
}

extern const TxSource SCRIPTED = {Next, Done};

uint16_t RecordWrite(const uint8_t *request, ErrorText text) {
  CanFrame frame;
  DecodeFrame(request, &frame);
  g_world.writes.push_back(std::to_string(request[FRAME_CHANNEL]) + ":" + Id(frame.id));
  uint16_t status = QZ_OK;
  if (!g_world.statuses.empty()) {
    status = g_world.statuses.front();
    g_world.statuses.pop_front();
  }
  if (status != QZ_OK)
    FormatErrorText(text, "status %u", status);
  return status;
}

class Scheduler : public ::testing::Test {
protected:
  void SetUp() override {
    g_world = World{};
    TxRunBegin();
    TxSetWrite(RecordWrite);
  }
  void TearDown() override {
    TxLoopEnd();
    TxSetWrite(nullptr);
  }

  // Starts streams A and B (C waits for a source to start it), then lets
  // the scheduler write until nothing is left.
  void Run(std::vector<ScriptedStream> streams, std::deque<uint16_t> statuses) {
    g_world.streams = std::move(streams);
    g_world.taken.assign(g_world.streams.size(), 0);
    g_world.number.assign(g_world.streams.size(), TX_NO_STREAM);
    g_world.nextCalls.assign(g_world.streams.size(), 0);
    g_world.statuses = std::move(statuses);
    g_world.start = TxNowUs();
    for (unsigned i = 0; i < g_world.streams.size() && i < 2; ++i)
      g_world.number[i] = TxStreamStart(&SCRIPTED, i);
    for (int pass = 0; pass < 20 && TxDue() != ACTIVITY_NOTHING_DUE; ++pass) {
    }
  }
};

struct Case {
  const char *name;
  std::vector<ScriptedStream> streams; // A, B, C
  std::deque<uint16_t> statuses;
  std::vector<std::string> writes;
  std::vector<std::string> outcomes;
  uint64_t sent[2], refused, retries; // refused and retries on channel 0
  std::vector<unsigned> nextCalls;
};

TEST_F(Scheduler, WritesByDeadlineRetriesDropsAndStops) {
  const uint16_t REFUSE = QZERR_ILLEGALOBJECT;
  const Case cases[] = {
      {"earliest deadline first, across streams",
       {{0, {{0xA1, -3}, {0xA2, -1}}, GO_ON}, {1, {{0xB1, -2}}, GO_ON}},
       {},
       {"0:a1", "1:b1", "0:a2"},
       {"a1 sent", "b1 sent", "a2 sent"},
       {2, 1}, 0, 0, {3, 2}},
      {"status 2: written again later, the stream's next frame waits behind it",
       {{0, {{0xA1, -3}, {0xA2, -2}}, GO_ON}, {1, {{0xB1, -1}}, GO_ON}},
       {QZERR_WR_BUFFER_FULL},
       {"0:a1", "1:b1", "0:a1", "0:a2"},
       {"a1 full", "b1 sent", "a1 sent", "a2 sent"},
       {2, 1}, 0, 1, {3, 2}},
      {"another refusal: the frame is dropped, the stream goes on",
       {{0, {{0xA1, -3}, {0xA2, -2}}, GO_ON}, {1, {{0xB1, -1}}, GO_ON}},
       {REFUSE},
       {"0:a1", "0:a2", "1:b1"},
       {"a1 refused", "a2 sent", "b1 sent"},
       {1, 1}, 1, 0, {3, 2}},
      {"a stream stopped by its source asks for no more frames",
       {{0, {{0xA1, -3}, {0xA2, -2}}, STOP_SELF}, {1, {{0xB1, -1}}, GO_ON}},
       {},
       {"0:a1", "1:b1"},
       {"a1 sent", "b1 sent"},
       {1, 1}, 0, 0, {1, 2}},
      {"stopped and another started in its slot: the new stream keeps its first frame",
       {{0, {{0xA1, -3}, {0xA2, -2}}, STOP_START_C},
        {1, {{0xB1, -1}}, GO_ON},
        {0, {{0xC1, -5}, {0xC2, -4}}, GO_ON}},
       {},
       {"0:a1", "0:c1", "0:c2", "1:b1"},
       {"a1 sent", "c1 sent", "c2 sent", "b1 sent"},
       {3, 1}, 0, 0, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Run(c.streams, c.statuses);
    EXPECT_EQ(g_world.writes, c.writes);
    EXPECT_EQ(g_world.outcomes, c.outcomes);
    EXPECT_EQ(TxCountersOf(0)->sent, c.sent[0]);
    EXPECT_EQ(TxCountersOf(1)->sent, c.sent[1]);
    EXPECT_EQ(TxCountersOf(0)->refused, c.refused);
    EXPECT_EQ(TxCountersOf(0)->retries, c.retries);
    EXPECT_EQ(g_world.nextCalls, c.nextCalls);
    for (int number : g_world.number)
      EXPECT_FALSE(TxStreamRunning(number));
    TearDown();
  }
}

TEST_F(Scheduler, StopDropsTheWaitingFrameAndARestartBeginsAgain) {
  g_world.streams = {{0, {{0xA1, 60000}}, GO_ON}};
  g_world.taken = {0};
  g_world.number = {TX_NO_STREAM};
  g_world.nextCalls = {0};
  g_world.start = TxNowUs();
  int stream = TxStreamStart(&SCRIPTED, 0);
  ASSERT_NE(stream, TX_NO_STREAM);
  EXPECT_TRUE(TxStreamRunning(stream));
  EXPECT_NE(TxDue(), ACTIVITY_NOTHING_DUE); // a minute ahead: a wait
  TxStreamStop(stream);
  EXPECT_FALSE(TxStreamRunning(stream));
  EXPECT_EQ(TxDue(), ACTIVITY_NOTHING_DUE);
  EXPECT_TRUE(g_world.writes.empty());
  EXPECT_TRUE(g_world.outcomes.empty()); // dropped without a call to done

  g_world.taken = {0};
  g_world.streams[0].frames = {{0xA1, -1}};
  stream = TxStreamStart(&SCRIPTED, 0);
  ASSERT_NE(stream, TX_NO_STREAM);
  TxDue();
  EXPECT_EQ(g_world.writes, std::vector<std::string>{"0:a1"});
  EXPECT_FALSE(TxStreamRunning(stream));
  TxStreamStop(stream); // ended already: nothing to do
}

TEST_F(Scheduler, ASourceWithoutFramesStartsNoStream) {
  g_world.streams = {{0, {}, GO_ON}};
  g_world.taken = {0};
  g_world.nextCalls = {0};
  EXPECT_EQ(TxStreamStart(&SCRIPTED, 0), TX_NO_STREAM);
  EXPECT_EQ(TxDue(), ACTIVITY_NOTHING_DUE);
}

TEST_F(Scheduler, AFrameGoesOutAsTheRequestProtocolBuilds) {
  std::vector<uint8_t> written;
  static std::vector<uint8_t> *into;
  into = &written;
  TxSetWrite([](const uint8_t *request, ErrorText) -> uint16_t {
    into->assign(request, request + LEN_TRANSMIT);
    return QZ_OK;
  });
  static const TxSource one = {
      [](unsigned, TxFrame *frame) {
        static bool given;
        if (given)
          return given = false;
        *frame = TxFrame{1, CanFrame{}, 0};
        frame->frame.extended = true;
        frame->frame.id = 0x155;
        frame->frame.dlc = 3;
        frame->frame.data[0] = 1;
        frame->frame.data[1] = 2;
        frame->frame.data[2] = 3;
        return given = true;
      },
      [](unsigned, const TxFrame *, TxOutcome, int64_t, const ErrorText) {}};
  ASSERT_NE(TxStreamStart(&one, 0), TX_NO_STREAM);
  TxDue();
  const std::vector<uint8_t> expected = {0x12, 0x03, 0x14, 0x01, 0x00, 0x83, 0x00, 0x00, 0x0A,
                                         0xA8, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(written, expected);
  EXPECT_EQ(TxCountersOf(1)->sent, 1u);
  CanFrame frame;
  DecodeFrame(expected.data(), &frame);
  EXPECT_EQ(TxCountersOf(1)->sentBits, uint64_t(CanFrameBits(&frame)));
}

// Keys 6 and 7: a request written at once, as given (bytes past the frame's
// length included), counted only when the driver takes it.
TEST_F(Scheduler, WriteNowSendsTheRequestAsGivenAndCountsWhatIsTaken) {
  uint8_t request[LEN_TRANSMIT];
  const uint8_t id[4] = {0x00, 0x20, 0x00, 0x00};
  const uint8_t data[4] = {0x80, 0x21, 0x22, 0x23};
  BuildTransmitRequest(request, 1, 0x03, id, data, sizeof data);
  std::vector<uint8_t> written;
  static std::vector<uint8_t> *into;
  static uint16_t answer;
  into = &written;
  TxSetWrite([](const uint8_t *r, ErrorText) -> uint16_t {
    into->assign(r, r + LEN_TRANSMIT);
    return answer;
  });
  const struct {
    uint16_t status;
    uint64_t sent;
  } cases[] = {{QZ_OK, 1}, {QZERR_WR_BUFFER_FULL, 1}, {QZERR_ILLEGALOBJECT, 1}, {QZ_OK, 2}};
  for (const auto &c : cases) {
    answer = c.status;
    ErrorText text;
    EXPECT_EQ(TxWriteNow(request, text), c.status);
    EXPECT_EQ(written, std::vector<uint8_t>(request, request + LEN_TRANSMIT));
    EXPECT_EQ(TxCountersOf(1)->sent, c.sent);
    EXPECT_EQ(TxCountersOf(0)->sent, 0u);
  }
  CanFrame frame;
  DecodeFrame(request, &frame);
  EXPECT_EQ(TxCountersOf(1)->sentBits, 2 * uint64_t(CanFrameBits(&frame)));
  EXPECT_EQ(TxCountersOf(1)->retries, 0u);
  EXPECT_EQ(TxCountersOf(1)->refused, 0u);
}

// ---------------------------------------------------------------------------
// Confirmations: each goes to the frame it confirms among those of its channel
// that wait, in the order they were written, whoever wrote them.

struct Told {
  std::vector<std::string> events; // "A 7 bus", "B 2 never": the stream, its frame's data byte
  std::vector<int64_t> times;      // of the "bus" ones
};
Told g_told;

// Streams A and B write frames 0x100 and 0x200 with their index as data.
const char STREAM_NAME[] = "AB";

bool CountingNext(unsigned cookie, TxFrame *frame) {
  unsigned stream = cookie / 100;
  size_t &taken = g_world.taken[stream];
  if (taken == g_world.streams[stream].frames.size())
    return false;
  *frame = TxFrame{};
  frame->channel = g_world.streams[stream].channel;
  frame->frame.id = g_world.streams[stream].frames[taken].first;
  frame->frame.dlc = 1;
  frame->frame.data[0] = static_cast<uint8_t>(taken);
  frame->deadlineUs = 0;
  ++taken;
  return true;
}

void CountingDone(unsigned, const TxFrame *, TxOutcome, int64_t, const ErrorText) {}

// Which frame: a stream's frames are told of in the order written, so a
// count per stream says which one.
std::vector<unsigned> g_toldPerStream;

void CountingConfirmed(unsigned cookie, bool onBus, int64_t atUs) {
  unsigned stream = cookie / 100;
  unsigned which = g_toldPerStream[stream]++;
  g_told.events.push_back(std::string(1, STREAM_NAME[stream]) + " " + std::to_string(which) +
                          (onBus ? " bus" : " never"));
  if (onBus)
    g_told.times.push_back(atUs);
}

const TxSource COUNTING = {CountingNext, CountingDone, CountingConfirmed};

// The object a driver sends for a confirmation (or a status event).
void Confirmation(uint8_t channel, uint32_t id, uint8_t data, bool stamped = false,
                  uint32_t stamp = 0) {
  CanFrame frame{};
  frame.id = id;
  frame.dlc = 1;
  frame.data[0] = data;
  uint8_t object[OBJECT_BUFFER_SIZE] = {};
  BuildFrameObject(object, OID_CANL2_TX_CONFIRM, channel, &frame, stamped, stamp);
  TxObject(object);
}

// Key 6's frame on channel 0: identifier 0x300, data as given.
void KeyFrame(uint8_t data) {
  CanFrame frame{};
  frame.id = 0x300;
  frame.dlc = 1;
  frame.data[0] = data;
  uint8_t request[LEN_TRANSMIT];
  BuildFrameRequest(request, 0, &frame);
  ErrorText text;
  ASSERT_EQ(TxWriteNow(request, text), QZ_OK);
}

class Confirmations : public Scheduler {
protected:
  void SetUp() override {
    Scheduler::SetUp();
    g_told = Told{};
    g_toldPerStream = {0, 0};
    TxSetConfirming(0, true);
    g_world.streams = {{0, {{0x100, 0}, {0x100, 0}, {0x100, 0}}, GO_ON},
                       {0, {{0x200, 0}, {0x200, 0}}, GO_ON}};
    g_world.taken = {0, 0};
    g_world.nextCalls = {0, 0};
  }
  // Both streams write all their frames, A's, then key 6's, then B's.
  void WriteAll() {
    ASSERT_NE(TxStreamStart(&COUNTING, 0), TX_NO_STREAM);
    for (int pass = 0; pass < 10 && TxDue() != ACTIVITY_NOTHING_DUE; ++pass) {
    }
    KeyFrame(0x66);
    ASSERT_NE(TxStreamStart(&COUNTING, 100), TX_NO_STREAM);
    for (int pass = 0; pass < 10 && TxDue() != ACTIVITY_NOTHING_DUE; ++pass) {
    }
  }
};

TEST_F(Confirmations, EachGoesToTheFrameItConfirmsInTheOrderWritten) {
  struct Confirm {
    uint8_t channel;
    uint32_t id;
    uint8_t data;
  };
  const struct {
    const char *name;
    std::vector<Confirm> confirmations;
    std::vector<std::string> told;
    bool settled; // nothing a stream waits for is left
  } cases[] = {
      {"in the order written, the key's frame among them",
       {{0, 0x100, 0},
        {0, 0x100, 1},
        {0, 0x100, 2},
        {0, 0x300, 0x66},
        {0, 0x200, 0},
        {0, 0x200, 1}},
       {"A 0 bus", "A 1 bus", "A 2 bus", "B 0 bus", "B 1 bus"},
       true},
      {"confirmations lost: the frames before the one confirmed never come",
       {{0, 0x100, 0}, {0, 0x200, 0}, {0, 0x200, 1}},
       {"A 0 bus", "A 1 never", "A 2 never", "B 0 bus", "B 1 bus"},
       true},
      {"a confirmation of no frame waiting: the oldest's",
       {{0, 0x7FF, 9}, {0, 0x100, 1}},
       {"A 0 bus", "A 1 bus"},
       false},
      {"another channel's confirmation confirms nothing here",
       {{1, 0x100, 0}, {1, 0x100, 1}},
       {},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteAll();
    EXPECT_FALSE(TxSettled()) << "frames wait";
    for (const Confirm &k : c.confirmations)
      Confirmation(k.channel, k.id, k.data);
    EXPECT_EQ(g_told.events, c.told);
    TxHalt();
    EXPECT_EQ(TxSettled(), c.settled);
    TearDown();
  }
}

// A bus on gives up what the channel still keeps; a stream that has ended
// still hears of its frames; a channel without confirmations keeps nothing.
TEST_F(Confirmations, ABusOnGivesUpTheFramesAndAChannelWithoutThemKeepsNone) {
  WriteAll();
  EXPECT_FALSE(TxStreamRunning(0));
  Confirmation(0, 0x100, 0);
  TxBusOn(1);
  EXPECT_EQ(g_told.events, std::vector<std::string>{"A 0 bus"}) << "not channel 1's";
  TxBusOn(0);
  EXPECT_EQ(g_told.events, (std::vector<std::string>{"A 0 bus", "A 1 never", "A 2 never",
                                                     "B 0 never", "B 1 never"}));
  Confirmation(0, 0x100, 1);
  EXPECT_EQ(g_told.events.size(), 5u) << "nothing waits any more";
  TxHalt();
  EXPECT_TRUE(TxSettled());
  TearDown();

  SetUp();
  TxSetConfirming(0, false);
  WriteAll();
  Confirmation(0, 0x100, 0);
  EXPECT_TRUE(g_told.events.empty());
  EXPECT_TRUE(TxSettled());
}

// Halted, the scheduler writes nothing more; the times told are the
// confirmations' stamps in microseconds of the set-up's resolution,
// unwrapped past 32 bits.
TEST_F(Confirmations, HaltedNothingIsWrittenAndStampsGiveTheTimes) {
  uint8_t answer[OBJECT_BUFFER_SIZE] = {};
  BuildSetupAnswer(answer, 0, 10);
  TxObject(answer);
  g_world.streams[0].frames = {{0x100, 0}, {0x100, 0}, {0x100, 0}};
  ASSERT_NE(TxStreamStart(&COUNTING, 0), TX_NO_STREAM);
  TxDue();
  EXPECT_EQ(g_world.taken[0], 3u);
  Confirmation(0, 0x100, 0, true, 0xFFFFFFF0u);
  Confirmation(0, 0x100, 1, true, 0x00000010u);
  EXPECT_EQ(g_told.times.size(), 2u);
  EXPECT_EQ(g_told.times[1] - g_told.times[0], 0x20 * 10);

  g_world.taken[1] = 0;
  ASSERT_NE(TxStreamStart(&COUNTING, 100), TX_NO_STREAM);
  TxHalt();
  size_t writes = g_world.writes.size();
  TxDue();
  EXPECT_EQ(g_world.writes.size(), writes) << "nothing after the halt";
  EXPECT_FALSE(TxSettled()) << "A 2 waits";
  Confirmation(0, 0x100, 2);
  EXPECT_TRUE(TxSettled());
}

// What the console knows of a controller: its last status event since the
// channel went on the bus; an ACK error while sending is told apart.
TEST(BusState, TheLastStatusEventSinceBusOn) {
  TxRunBegin();
  uint8_t object[OBJECT_BUFFER_SIZE] = {};
  BuildChipStatus(object, 1, CHIP_STATUS_WARNING, 0xD9, false, 0);
  TxObject(object);
  EXPECT_TRUE(TxBusStateOf(1)->known);
  EXPECT_EQ(TxBusStateOf(1)->status, CHIP_STATUS_WARNING);
  EXPECT_TRUE(TxNoAck(TxBusStateOf(1)->chipError));
  EXPECT_FALSE(TxBusStateOf(0)->known);
  TxBusOn(1);
  EXPECT_FALSE(TxBusStateOf(1)->known);
  for (uint8_t code : {0x00, 0xF9, 0x19, 0xDA, 0x59})
    EXPECT_FALSE(TxNoAck(code)) << int(code);
}

} // namespace
