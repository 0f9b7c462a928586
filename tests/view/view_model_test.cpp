// The live table's model without a terminal: rows and their order, change
// marks, periods, rates, loads, losses, counters past 32 bits, the row limit,
// and the message area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/view/view_model.h"
#include "protocol/frame_bits.h"
#include "tests/view/view_frames.h"

namespace {

// Times are in microseconds.
constexpr int64_t MS = 1000;
constexpr int64_t S = 1000000;

using view_test::Frame;

// The model is large: one per test program, reset by each test.
ViewModel g_model;

// The channel count sets how many channels take rows; frames of channels from that count on are
// only counted.
ViewModel *Fresh(unsigned channels = 2) {
  ViewReset(&g_model, channels);
  return &g_model;
}

// Names a row as channel:id, with x for extended and R for remote, e.g. "0:x1ABCDEF0" or "0:100R".
std::string RowName(const ViewRow *r) {
  char text[40];
  snprintf(text, sizeof text, "%u:%s%X%s", r->channel, r->extended ? "x" : "", r->id,
           r->remote ? "R" : "");
  return text;
}

// Walks the rows by display index through ViewRowAt, so the result is the shown order rather than
// the storage order.
std::vector<std::string> Order(const ViewModel *m) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < m->rowCount; ++i)
    names.push_back(RowName(ViewRowAt(m, i)));
  return names;
}

TEST(ViewModel, RowsSortByChannelFormatIdentifierAndRemoteAndNeverMove) {
  ViewModel *m = Fresh();
  struct Step {
    uint8_t channel;
    CanFrame frame;
  };
  const Step steps[] = {
      {1, Frame(0x100, {1})},
      {0, Frame(0x7FF, {})},
      {0, Frame(0x100, {}, true)},        // extended 0x100: apart from standard 0x100
      {0, Frame(0x100, {}, false, true)}, // remote: apart from data frames
      {0, Frame(0x100, {2})},
      {0, Frame(0x001, {3})},
      {0, Frame(0x1ABCDEF0, {}, true)},
      {1, Frame(0x100, {4})},             // an existing row: nothing moves
      {0, Frame(0x900, {5})},             // a standard id has 11 bits: 0x100
  };
  for (const Step &s : steps)
    ViewFrame(m, s.channel, &s.frame, false, 0);
  // Within a channel, standard ids come before extended ones, each in id order, and a data frame
  // before the remote frame of the same id. Channel 0 comes before channel 1, although channel 1's
  // row was made first.
  EXPECT_EQ(Order(m), (std::vector<std::string>{"0:1", "0:100", "0:100R", "0:7FF", "0:x100",
                                                "0:x1ABCDEF0", "1:100"}));
  EXPECT_EQ(ViewRowAt(m, 1)->count, 2u); // 0x100 and 0x900 & 0x7FF
  EXPECT_EQ(ViewRowAt(m, 6)->count, 2u);
  EXPECT_EQ(ViewRowAt(m, 6)->data[0], 4);
  // rxTotal counts every frame, the 0x900 one included: 7 on channel 0 and 2 on channel 1.
  EXPECT_EQ(m->channel[0].rxTotal, 7u);
  EXPECT_EQ(m->channel[1].rxTotal, 2u);
}

TEST(ViewModel, FramesOfAChannelNotSetUpAreCountedNotStored) {
  ViewModel *m = Fresh(1);
  CanFrame f = Frame(0x123, {1});
  // With one channel set up, channels 1 and 7 are both out of range, so neither makes a row and
  // both count in unstoredFrames.
  ViewFrame(m, 1, &f, false, 0);
  ViewFrame(m, 7, &f, false, 0);
  EXPECT_EQ(m->rowCount, 0u);
  EXPECT_EQ(m->unstoredFrames, 2u);
}

TEST(ViewModel, ChangedBytesAreMarkedForOneSecond) {
  struct Case {
    const char *name;
    std::vector<std::vector<uint8_t>> frames; // one every 100 ms from 0
    int64_t nowUs;
    const char *marks; // per shown byte: 'c' changed, '.' not
  };
  // A mark lasts one second from the frame that changed the byte: a change at 100 ms is still
  // marked at 1099 ms and gone at 1100 ms. Bytes a frame adds count as changed, and so do bytes
  // that a shorter frame dropped and a longer one brought back.
  const Case cases[] = {
      {"a first frame marks nothing", {{1, 2, 3}}, 0, "..."},
      {"the same data marks nothing", {{1, 2, 3}, {1, 2, 3}}, 100 * MS, "..."},
      {"one byte changed", {{1, 2, 3}, {1, 9, 3}}, 100 * MS, ".c."},
      {"still marked just under a second later", {{1, 2, 3}, {1, 9, 3}}, 1099 * MS, ".c."},
      {"no longer marked a second later", {{1, 2, 3}, {1, 9, 3}}, 1100 * MS, "..."},
      {"a longer frame marks the added bytes", {{1, 2}, {1, 2, 0, 0}}, 100 * MS, "..cc"},
      {"a shorter frame then a longer one", {{1, 2, 3}, {1}, {1, 2, 3}}, 200 * MS, ".cc"},
      {"a mark stays while the byte keeps its new value", {{1}, {2}, {2}, {2}}, 1000 * MS, "c"},
      {"marks of different bytes age apart", {{0, 0}, {1, 0}, {1, 1}}, 1150 * MS, ".c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ViewModel *m = Fresh();
    for (size_t i = 0; i < c.frames.size(); ++i) {
      CanFrame f = Frame(0x10, c.frames[i]);
      ViewFrame(m, 0, &f, false, static_cast<int64_t>(i) * 100 * MS);
    }
    const ViewRow *row = ViewRowAt(m, 0);
    std::string marks;
    // Marks are read over the row's current length code only.
    for (unsigned i = 0; i < row->dlc; ++i)
      marks += ViewByteChanged(row, i, c.nowUs) ? 'c' : '.';
    EXPECT_EQ(marks, c.marks);
  }
}

TEST(ViewModel, PeriodIsTheLastGapAndSameOrEarlierTimesGiveNone) {
  struct Case {
    const char *name;
    std::vector<int64_t> times;
    int64_t periodUs, lastUs;
  };
  // The period is the gap between the two latest times. A time that is not later than the latest
  // leaves both periodUs and lastUs as they were: 0, 10 ms, 4 ms and then 12 ms give a gap of 2
  // ms. A batch at one time never gets a period (-1).
  const Case cases[] = {
      {"one frame: no period", {5 * MS}, -1, 5 * MS},
      {"two frames", {5 * MS, 15 * MS}, 10 * MS, 15 * MS},
      {"the last gap counts", {0, 10 * MS, 13 * MS}, 3 * MS, 13 * MS},
      {"the same time as the previous frame", {0, 10 * MS, 10 * MS}, 10 * MS, 10 * MS},
      {"a batch at one time after the first", {0, 0, 0}, -1, 0},
      {"an earlier time never moves the row back", {0, 10 * MS, 4 * MS}, 10 * MS, 10 * MS},
      {"and the next gap is from the latest time", {0, 10 * MS, 4 * MS, 12 * MS}, 2 * MS,
       12 * MS},
      {"times past 2^32 us", {5000 * S, 5000 * S + 7}, 7, 5000 * S + 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ViewModel *m = Fresh();
    CanFrame f = Frame(0x10, {1});
    for (int64_t t : c.times)
      ViewFrame(m, 0, &f, false, t);
    EXPECT_EQ(ViewRowAt(m, 0)->periodUs, c.periodUs);
    EXPECT_EQ(ViewRowAt(m, 0)->lastUs, c.lastUs);
    // Every frame counts, whatever its time.
    EXPECT_EQ(ViewRowAt(m, 0)->count, c.times.size());
  }
}

// Frames at the given times (every `step` from `from`, `n` of them), the rate
// read at nowUs.
TEST(ViewModel, RateIsTheFramesOfTheLastWholeSecond) {
  struct Case {
    const char *name;
    int64_t from, step;
    unsigned n;
    int64_t nowUs;
    uint32_t rate;
  };
  // The rate sums the ten whole tenths of a second before the current one. At 999 ms only tenths 0
  // to 8 are whole, giving 90. At 1050 ms tenths 0 to 9 give 100, and the six frames in tenth 10
  // wait. At 1100 ms tenth 0 has left, giving 90.
  const Case cases[] = {
      {"100/s read at the end of the second", 0, 10 * MS, 100, 1000 * MS, 100},
      {"the current tenth is not counted yet", 0, 10 * MS, 100, 999 * MS, 90},
      {"frames in the current tenth keep the whole second", 0, 10 * MS, 106, 1050 * MS, 100},
      {"a tenth later the first tenth has left", 0, 10 * MS, 100, 1100 * MS, 90},
      {"two seconds later nothing", 0, 10 * MS, 100, 2000 * MS, 0},
      {"a long run counts only its last second", 0, 1 * MS, 5000, 5000 * MS, 1000},
      {"frames at one time count each", 300 * MS, 0, 25, 1000 * MS, 25},
      {"no frames", 0, 0, 0, 1000 * MS, 0},
      {"after a pause longer than the window", 0, 10 * S, 2, 10 * S + 100 * MS, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ViewModel *m = Fresh();
    CanFrame f = Frame(0x10, {1});
    for (unsigned i = 0; i < c.n; ++i)
      ViewFrame(m, 0, &f, i % 2 == 1, c.from + c.step * i);
    ASSERT_EQ(m->rowCount, c.n > 0 ? 1u : 0u);
    if (c.n > 0) {
      EXPECT_EQ(ViewWindowSum(&ViewRowAt(m, 0)->frames, c.nowUs), c.rate);
    }
    uint32_t rx = ViewWindowSum(&m->channel[0].rx, c.nowUs);
    uint32_t tx = ViewWindowSum(&m->channel[0].tx, c.nowUs);
    EXPECT_EQ(rx + tx, c.rate);
  }
}

TEST(ViewModel, ALateFrameCountsInTheNewestTenth) {
  ViewModel *m = Fresh();
  CanFrame f = Frame(0x10, {1});
  ViewFrame(m, 0, &f, false, 950 * MS);
  // Counted in the newest tenth, so both frames stay in the window until that tenth leaves it at
  // 2000 ms.
  ViewFrame(m, 0, &f, false, 20 * MS); // dated before: counted at 900-999 ms
  EXPECT_EQ(ViewWindowSum(&ViewRowAt(m, 0)->frames, 1000 * MS), 2u);
  EXPECT_EQ(ViewWindowSum(&ViewRowAt(m, 0)->frames, 1999 * MS), 2u);
  EXPECT_EQ(ViewWindowSum(&ViewRowAt(m, 0)->frames, 2000 * MS), 0u);
}

TEST(ViewModel, LoadIsTheStatisticsBitsAgainstTheBitRate) {
  ViewModel *m = Fresh();
  ViewBitrate(m, 0, 1000000);
  CanFrame empty = Frame(0x000, {});
  CanFrame full = Frame(0x1ABCDEF0, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}, true);
  ASSERT_EQ(CanFrameBits(&empty), 53u);
  unsigned fullBits = CanFrameBits(&full);
  for (int i = 0; i < 1000; ++i)
    ViewFrame(m, 0, &empty, i % 2 == 0, i * MS); // both ways share the bus
  for (int i = 0; i < 100; ++i)
    ViewFrame(m, 0, &full, false, i * 10 * MS);
  uint64_t bits = 53000u + 100u * fullBits;
  // The load is in tenths of a percent: bits × 1000 divided by the bit rate, rounded half up by
  // adding 500000.
  EXPECT_EQ(ViewLoadTenths(&m->channel[0], 1000 * MS), (bits * 1000 + 500000) / 1000000);
  EXPECT_EQ(ViewLoadTenths(&m->channel[1], 1000 * MS), 0u) << "no bit rate, no load";
}

// The state, when it last changed and how often it went to bus off.
TEST(ViewModel, ChannelStateAndItsHistoryComeFromBusOnAndStatusEvents) {
  struct Case {
    const char *name;
    // A status byte with 0x80 is bus off and one with only 0x40 is a warning; 0x80 wins in 0xC0,
    // and 0x41 is the same warning as 0x40.
    std::vector<int> steps; // one a second from 1 s: 'N' bus on, 'F' bus off, else a status byte
    ViewChannelState state;
    int64_t sinceUs;
    uint64_t busOffs;
  };
  // Status events count only while the channel is on; a bus off by request ends that. stateSinceUs
  // moves only when the state changes, and busOffs counts entries into the bus-off state.
  const Case cases[] = {
      {"never on", {}, VIEW_OFF, VIEW_NEVER, 0},
      {"a status event before bus on", {0x40}, VIEW_OFF, VIEW_NEVER, 0},
      {"on", {'N'}, VIEW_ON, 1 * S, 0},
      {"warning", {'N', 0x40}, VIEW_WARNING, 2 * S, 0},
      {"bus off wins over warning", {'N', 0xC0}, VIEW_BUS_OFF, 2 * S, 1},
      {"recovered", {'N', 0x80, 0x00}, VIEW_ON, 3 * S, 1},
      {"taken off by request", {'N', 0x40, 'F', 0x80}, VIEW_OFF, 3 * S, 0},
      {"bus on again forgets the old status", {'N', 0x80, 'F', 'N'}, VIEW_ON, 4 * S, 1},
      {"the same state again is no change", {'N', 0x40, 0x41, 0x40}, VIEW_WARNING, 2 * S, 0},
      {"bus on while on is no change", {'N', 'N'}, VIEW_ON, 1 * S, 0},
      {"bus off twice, a warning between", {'N', 0x80, 0x40, 0xC0, 0x80}, VIEW_BUS_OFF, 4 * S, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ViewModel *m = Fresh();
    int64_t t = 0;
    for (int step : c.steps) {
      // Each step comes one second after the previous, so the first one is at 1 s.
      t += S;
      if (step == 'N')
        ViewBusOn(m, 1, t);
      else if (step == 'F')
        ViewBusOff(m, 1, t);
      else
        ViewStatus(m, 1, static_cast<uint8_t>(step), 0x11, t);
    }
    EXPECT_EQ(ViewStateOf(&m->channel[1]), c.state);
    EXPECT_EQ(m->channel[1].stateSinceUs, c.sinceUs);
    EXPECT_EQ(m->channel[1].busOffs, c.busOffs);
    // Events on channel 1 leave channel 0 untouched.
    EXPECT_EQ(ViewStateOf(&m->channel[0]), VIEW_OFF);
    EXPECT_EQ(m->channel[0].stateSinceUs, VIEW_NEVER);
  }
}

TEST(ViewModel, LossesOfEveryKindAndAQueueCountThatWraps) {
  ViewModel *m = Fresh();
  // The queue's figure is a running total: the first report is only the baseline, and later ones
  // add their difference in 32-bit arithmetic. 0xFFFFFFF0 to 0xFFFFFFF8 adds 8, and 0xFFFFFFF8 to
  // 0x10 wraps and adds 0x18.
  ViewQueueDropped(m, 0, 0xFFFFFFF0u); // the baseline: drops before the run
  ViewQueueDropped(m, 0, 0xFFFFFFF8u);
  ViewQueueDropped(m, 0, 0x00000010u); // past 2^32
  EXPECT_EQ(m->channel[0].queueLost, 8u + 0x18u);
  ViewQueueDropped(m, 1, 5);
  // Channel 1's single report is its baseline, so nothing is lost.
  EXPECT_EQ(m->channel[1].queueLost, 0u);
  ViewOverflow(m, 1, 0, true);
  ViewOverflow(m, 1, 0, true);
  ViewDriverLost(m, 1, 25);
  ViewDriverLost(m, 1, 0x100000000ull); // a second bus-on period
  EXPECT_EQ(m->channel[1].overflows, 2u);
  // Driver losses add up across calls: 25 + 2^32.
  EXPECT_EQ(m->channel[1].driverLost, 0x100000019ull);
  EXPECT_EQ(m->channel[0].overflows, 0u);
}

// Overflow reports that count their frames, and bus-off reports that count
// the same frames: the driver's figure is the larger, never their sum.
TEST(ViewModel, TheDriversFramesFromOverflowsOrItsBusOffReport) {
  struct Report {
    char kind; // 'o' an overflow report, 'b' a bus-off report
    uint32_t lost;
    bool uncounted;
  };
  struct Case {
    const char *what;
    std::vector<Report> reports;
    uint64_t overflows, driver;
    bool uncounted;
  };
  // ViewDriverFrames gives the larger of the overflows' frame sum and the bus-off figure, never
  // their sum. overflowUncounted stays set once any overflow report carries it.
  const Case cases[] = {
      {"counted overflows", {{'o', 100, false}, {'o', 23, false}}, 2, 123, false},
      {"a bus-off report, same frames", {{'o', 100, false}, {'b', 100, false}}, 1, 100, false},
      {"a bus-off report that says more", {{'o', 100, false}, {'b', 130, false}}, 1, 130, false},
      {"an overflow that did not count all", {{'o', 10, true}, {'o', 5, false}}, 2, 15, true},
      {"overflows of the old form count nothing", {{'o', 0, true}}, 1, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ViewModel *m = Fresh();
    for (const Report &r : c.reports) {
      if (r.kind == 'o')
        ViewOverflow(m, 0, r.lost, r.uncounted);
      else
        ViewDriverLost(m, 0, r.lost);
    }
    EXPECT_EQ(m->channel[0].overflows, c.overflows);
    EXPECT_EQ(ViewDriverFrames(&m->channel[0]), c.driver);
    EXPECT_EQ(m->channel[0].overflowUncounted, c.uncounted);
  }
}

TEST(ViewModel, CountsPassTwoToThe32) {
  ViewModel *m = Fresh();
  CanFrame f = Frame(0x10, {1});
  ViewFrame(m, 0, &f, false, 0);
  // Set the counters to 2^32 - 1 directly, so one more frame must carry them past 32 bits.
  m->rows[m->order[0]].count = 0xFFFFFFFFu;
  m->channel[0].rxTotal = 0xFFFFFFFFu;
  ViewFrame(m, 0, &f, false, 1);
  EXPECT_EQ(ViewRowAt(m, 0)->count, 0x100000000ull);
  EXPECT_EQ(m->channel[0].rxTotal, 0x100000000ull);
}

TEST(ViewModel, RowsBeyondTheLimitAreCountedNotStored) {
  ViewModel *m = Fresh();
  // Every second identifier, from the top down: each insert moves the rest.
  for (unsigned i = 0; i < VIEW_ROWS; ++i) {
    // Ids 2 × VIEW_ROWS down to 2, so each new row sorts to the front.
    CanFrame f = Frame(2 * (VIEW_ROWS - i), {}, true);
    ViewFrame(m, 0, &f, false, i);
  }
  ASSERT_EQ(m->rowCount, VIEW_ROWS);
  for (unsigned i = 0; i < VIEW_ROWS; ++i)
    ASSERT_EQ(ViewRowAt(m, i)->id, 2 * (i + 1)) << i;
  CanFrame more = Frame(3, {}, true);
  ViewFrame(m, 0, &more, false, 5000);
  ViewFrame(m, 0, &more, false, 5001);
  CanFrame known = Frame(2, {7}, true);
  // An id that already has a row still updates it while the table is full.
  ViewFrame(m, 0, &known, false, 5002);
  EXPECT_EQ(m->rowCount, VIEW_ROWS);
  // Only the two frames of id 3, which has no row, are unstored.
  EXPECT_EQ(m->unstoredFrames, 2u);
  EXPECT_EQ(ViewRowAt(m, 0)->count, 2u);
  EXPECT_EQ(ViewRowAt(m, 0)->data[0], 7);
  EXPECT_EQ(m->channel[0].rxTotal, VIEW_ROWS + 3u) << "the channel still counts them";
}

std::vector<std::string> Messages(const ViewModel *m) {
  std::vector<std::string> lines;
  // Runs i from messageCount - 1 down to 0, so the list ends with ViewMessageAt index 0.
  for (unsigned i = m->messageCount; i-- > 0;) {
    const ViewMessage *msg = ViewMessageAt(m, i);
    lines.push_back(std::string(msg->text) +
                    (msg->repeats > 1 ? " x" + std::to_string(msg->repeats) : ""));
  }
  return lines;
}

TEST(ViewModel, MessagesSplitIntoLinesNewestLast) {
  ViewModel *m = Fresh();
  const char info[] = "ChannelInfo: Channel:0\nGeneralError: a\x1b[2Jb\n\nlast";
  // The text splits at line ends and the empty line is dropped. The escape byte shows as '?', and
  // the last piece counts as a line without a line end.
  ViewAddMessage(m, info, sizeof info - 1);
  ViewAddMessage(m, "last\n", 5);
  ViewAddMessage(m, "last\n", 5);
  ViewAddMessage(m, "other\n", 6);
  EXPECT_EQ(Messages(m), (std::vector<std::string>{"ChannelInfo: Channel:0",
                                                   "GeneralError: a?[2Jb", "last x3", "other"}));
  // A repeated line raises its repeats and not messagesTotal: 4 lines, one of them shown x3.
  EXPECT_EQ(m->messagesTotal, 4u);
}

TEST(ViewModel, MessageAreaKeepsTheNewestLinesCutToWidth) {
  ViewModel *m = Fresh();
  for (unsigned i = 0; i < VIEW_MESSAGES + 5; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    ViewAddMessage(m, line.data(), line.size());
  }
  std::string longLine(VIEW_MESSAGE_CHARS + 50, 'y');
  ViewAddMessage(m, longLine.data(), longLine.size());
  std::vector<std::string> lines = Messages(m);
  ASSERT_EQ(lines.size(), VIEW_MESSAGES);
  EXPECT_EQ(lines[0], "line 6");
  EXPECT_EQ(lines[VIEW_MESSAGES - 2], "line " + std::to_string(VIEW_MESSAGES + 4));
  EXPECT_EQ(lines.back(), std::string(VIEW_MESSAGE_CHARS, 'y'));
  EXPECT_EQ(m->messagesTotal, VIEW_MESSAGES + 6u);
}

} // namespace
