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

} // namespace
