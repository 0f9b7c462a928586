// What the live table shows of its model, without a terminal: the orders
// and that rows never move within one, the filter, rows hidden while their
// data stand still, counts cleared, the table frozen while the model counts
// on, the chosen row, and a followed row's trail as candump -t d prints it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/view/view_table.h"
#include "tests/view/view_frames.h"

namespace {

constexpr int64_t MS = 1000;
constexpr int64_t S = 1000000;

using view_test::Frame;

// Both are large: one each per test program, reset by each test.
ViewModel g_model;
ViewTable g_table;

void Fresh() {
  ViewReset(&g_model, 2);
  ViewTableReset(&g_table);
}

void Feed(uint8_t channel, const CanFrame &f, int64_t t, bool sent = false) {
  ViewFrame(&g_model, channel, &f, sent, t);
}

// n frames of the id, every `step` from `from`.
void FeedEvery(uint8_t channel, uint32_t id, unsigned n, int64_t from, int64_t step) {
  for (unsigned i = 0; i < n; ++i)
    Feed(channel, Frame(id, {1}), from + step * i);
}

std::string RowName(const ViewRow *r) {
  char text[40];
  snprintf(text, sizeof text, "%u:%s%X%s", r->channel, r->extended ? "x" : "", r->id,
           r->remote ? "R" : "");
  return text;
}

// The rows the table shows at nowUs, in order.
std::vector<std::string> Shown(int64_t nowUs) {
  ViewTableUpdate(&g_table, &g_model, nowUs);
  std::vector<std::string> names;
  for (unsigned i = 0; i < g_table.shownCount; ++i)
    names.push_back(RowName(&g_table.source->rows[g_table.shown[i]]));
  return names;
}

using Names = std::vector<std::string>;

// Each step changes the bus or the table; then the rows shown are checked.
TEST(ViewTable, OrdersAreRankedWhenChosenAndRowsNeverMoveWithinOne) {
  Fresh();
  FeedEvery(0, 0x100, 10, 0, 100 * MS); // 10/s, last at 0.9 s
  FeedEvery(0, 0x200, 50, 0, 20 * MS);  // 50/s, last at 0.98 s
  FeedEvery(0, 0x050, 1, 500 * MS, 0);  // 1, at 0.5 s
  FeedEvery(1, 0x010, 20, 0, 50 * MS);  // 20/s, last at 0.95 s
  struct Step {
    const char *name;
    std::function<void()> change;
    int64_t nowUs;
    Names shown;
  };
  const Step steps[] = {
      {"by id at first", [] {}, 1 * S, {"0:50", "0:100", "0:200", "1:10"}},
      {"by rate: the busiest first",
       [] { ViewTableOrder(&g_table, &g_model, VIEW_BY_RATE, 1 * S); },
       1 * S,
       {"0:200", "1:10", "0:100", "0:50"}},
      {"rates change: nobody moves",
       [] { FeedEvery(0, 0x050, 200, 1 * S, 5 * MS); },
       2 * S,
       {"0:200", "1:10", "0:100", "0:50"}},
      {"a new id comes after the ranked ones, before it was the busiest",
       [] {
         FeedEvery(1, 0x7FF, 300, 2 * S, 3 * MS);
         FeedEvery(0, 0x001, 1, 2 * S, 0);
       },
       3 * S,
       {"0:200", "1:10", "0:100", "0:50", "1:7FF", "0:1"}},
      {"chosen again: ranked anew",
       [] { ViewTableOrder(&g_table, &g_model, VIEW_BY_RATE, 3 * S); },
       3 * S,
       {"1:7FF", "0:1", "0:50", "0:100", "0:200", "1:10"}}, // ties (none in the last second) by id
      {"by age: the newest frame first",
       [] { ViewTableOrder(&g_table, &g_model, VIEW_BY_AGE, 3 * S); },
       3 * S,
       {"1:7FF", "0:1", "0:50", "0:200", "1:10", "0:100"}},
      {"ages change: nobody moves",
       [] { FeedEvery(0, 0x100, 1, 4 * S, 0); },
       5 * S,
       {"1:7FF", "0:1", "0:50", "0:200", "1:10", "0:100"}},
      {"by id again: the model's order, new ids where they sort",
       [] {
         ViewTableOrder(&g_table, &g_model, VIEW_BY_ID, 5 * S);
         FeedEvery(0, 0x150, 1, 5 * S, 0);
       },
       5 * S,
       {"0:1", "0:50", "0:100", "0:150", "0:200", "1:10", "1:7FF"}},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(Shown(step.nowUs), step.shown);
  }
}

// The data's last change, when a row is hidden for it, and what counts as
// a change.
TEST(ViewTable, RowsWhoseDataStandStillAreHidden) {
  struct Case {
    const char *name;
    std::vector<std::pair<CanFrame, int64_t>> frames;
    int64_t nowUs;
    bool hidden;
  };
  const CanFrame one = Frame(0x10, {1}), two = Frame(0x10, {2});
  const Case cases[] = {
      {"the first frame is a change", {{one, 0}}, 4999 * MS, false},
      {"hidden once the time has passed", {{one, 0}}, 5000 * MS, true},
      {"the same data again change nothing", {{one, 0}, {one, 3 * S}}, 5 * S, true},
      {"a changed byte", {{one, 0}, {two, 3 * S}}, 7999 * MS, false},
      {"and its time passed", {{one, 0}, {two, 3 * S}}, 8 * S, true},
      {"a shorter frame", {{Frame(0x10, {1, 2}), 0}, {one, 3 * S}}, 5 * S, false},
      {"a length code above 8 with the same bytes",
       {{Frame(0x10, {1, 2, 3, 4, 5, 6, 7, 8}), 0},
        {Frame(0x10, {1, 2, 3, 4, 5, 6, 7, 8}, false, false, 12), 3 * S}},
       5 * S,
       false},
      {"remote frames of one length stand still",
       {{Frame(0x10, {}, false, true, 2), 0}, {Frame(0x10, {}, false, true, 2), 3 * S}},
       5 * S,
       true},
      {"a remote frame asking for another length",
       {{Frame(0x10, {}, false, true, 2), 0}, {Frame(0x10, {}, false, true, 4), 3 * S}},
       5 * S,
       false},
      {"a change dated before the last one keeps the later",
       {{one, 3 * S}, {two, 1 * S}},
       7999 * MS,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    for (const auto &[frame, t] : c.frames)
      Feed(0, frame, t);
    Feed(1, Frame(0x20, {1}), c.nowUs); // a row that just came: never hidden
    g_table.hiding = true;
    Names shown = Shown(c.nowUs);
    EXPECT_EQ(shown.size(), c.hidden ? 1u : 2u);
    EXPECT_EQ(shown.back(), "1:20");
    EXPECT_EQ(g_table.hiddenCount, c.hidden ? 1u : 0u);
    g_table.hiding = false;
    EXPECT_EQ(Shown(c.nowUs).size(), 2u) << "hiding off shows every row";
  }
  // The time is the user's.
  Fresh();
  Feed(0, one, 0);
  g_table.hiding = true;
  g_table.hideUs = 500 * MS;
  EXPECT_EQ(Shown(499 * MS).size(), 1u);
  EXPECT_EQ(Shown(500 * MS).size(), 0u);
}

// candump's filter notation on the rows' identifiers with their flags; a
// text refused leaves the filter as it was.
TEST(ViewTable, TheFilterLeavesRowsOutAndNotTheModel) {
  struct Case {
    const char *text;
    Names shown;
    unsigned out;
  };
  const Case cases[] = {
      {"123:7FF", {"0:123", "0:123R", "0:x123", "1:123"}, 1}, // no flag asked for
      {"100~700", {"0:10"}, 4},                               // inverted
      {"10:7FF,123:7FF,j", {}, 5},                            // joined: none is both
      {"10:7FF,0:0,j", {"0:10"}, 4},
      {"00000123:1FFFFFFF", {"0:x123", "0:123R", "0:123", "1:123"}, 1}, // no flag asked for
      {"80000123:DFFFFFFF", {"0:x123"}, 4},                             // extended only
      {"40000123:400007FF", {"0:123R"}, 4},                             // remote only
      {"#FFFFFFFF", {"0:10", "0:x123", "0:123R", "0:123", "1:123"}, 0}, // no id filter
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Fresh();
    Feed(0, Frame(0x123, {1}), 0);
    Feed(0, Frame(0x123, {}, false, true), 0);
    Feed(0, Frame(0x123, {}, true), 0);
    Feed(0, Frame(0x010, {}), 0);
    Feed(1, Frame(0x123, {}), 0);
    char reason[160] = "";
    ASSERT_TRUE(ViewTableFilter(&g_table, c.text, reason, sizeof reason)) << reason;
    std::vector<std::string> shown = Shown(0);
    std::sort(shown.begin(), shown.end());
    Names expected = c.shown;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(g_table.filteredCount, c.out);
    EXPECT_STREQ(g_table.filterText, c.text);

    EXPECT_FALSE(ViewTableFilter(&g_table, "12x", reason, sizeof reason));
    EXPECT_STREQ(reason,
                 "'12x' is no filter (<id>:<mask>, <id>~<mask>, #<error mask> or j, in hex)");
    EXPECT_STREQ(g_table.filterText, c.text) << "a refused text changes nothing";
    EXPECT_EQ(Shown(0).size(), c.shown.size());
    ASSERT_TRUE(ViewTableFilter(&g_table, "", reason, sizeof reason));
    EXPECT_EQ(Shown(0).size(), 5u) << "an empty text ends filtering";
    EXPECT_EQ(g_model.rowCount, 5u);
  }
}

TEST(ViewTable, ClearingCountsKeepsTheDataTheTimesAndTheChannels) {
  Fresh();
  ViewQueueDropped(&g_model, 0, 0);
  ViewQueueDropped(&g_model, 0, 7);
  FeedEvery(0, 0x10, 50, 0, 10 * MS);
  Feed(0, Frame(0x10, {9}), 500 * MS);
  const ViewRow *row = ViewRowAt(&g_model, 0);
  ASSERT_EQ(row->count, 51u);
  ViewClearCounts(&g_model);
  EXPECT_EQ(row->count, 0u);
  EXPECT_EQ(row->periodUs, -1);
  EXPECT_EQ(ViewWindowSum(&row->frames, 600 * MS), 0u);
  EXPECT_EQ(row->data[0], 9);
  EXPECT_EQ(row->lastUs, 500 * MS);
  EXPECT_EQ(row->dataChangedUs, 500 * MS);
  EXPECT_TRUE(ViewByteChanged(row, 0, 600 * MS));
  EXPECT_EQ(g_model.trails[0].held, VIEW_TRAIL);
  EXPECT_EQ(g_model.channel[0].rxTotal, 51u);
  EXPECT_EQ(g_model.channel[0].queueLost, 7u) << "a loss is never forgotten";
  EXPECT_EQ(ViewWindowSum(&g_model.channel[0].rx, 600 * MS), 51u);
  // The next frame counts from one; its period is to the last frame before.
  Feed(0, Frame(0x10, {9}), 520 * MS);
  EXPECT_EQ(row->count, 1u);
  EXPECT_EQ(row->periodUs, 20 * MS);
  EXPECT_EQ(row->dataChangedUs, 500 * MS) << "the same data: no change";
}

TEST(ViewTable, AFrozenTableHoldsWhileTheModelCountsOn) {
  Fresh();
  FeedEvery(0, 0x100, 10, 0, 100 * MS);
  ViewTableFreeze(&g_table, &g_model, true, 950 * MS);
  FeedEvery(0, 0x100, 30, 1 * S, 10 * MS);
  FeedEvery(0, 0x050, 3, 1 * S, 10 * MS);
  EXPECT_EQ(ViewRowAt(&g_model, 1)->count, 40u) << "the model counts on";
  EXPECT_EQ(Shown(2 * S), Names{"0:100"}) << "a row that came later waits";
  const ViewRow *frozen = &g_table.source->rows[g_table.shown[0]];
  EXPECT_EQ(frozen->count, 10u);
  EXPECT_EQ(g_table.sourceUs, 950 * MS) << "ages and rates as they were";
  // A second freeze keeps the first one's copy; ordering ranks what is shown.
  ViewTableFreeze(&g_table, &g_model, true, 2 * S);
  EXPECT_EQ(g_table.frozenUs, 950 * MS);
  ViewTableOrder(&g_table, &g_model, VIEW_BY_RATE, 2 * S);
  EXPECT_EQ(g_table.ranked, 1u);
  ViewTableFreeze(&g_table, &g_model, false, 2 * S);
  EXPECT_EQ(Shown(2 * S), (Names{"0:100", "0:50"}));
  EXPECT_EQ(g_table.source->rows[g_table.shown[0]].count, 40u);
}

// Up and Down among the rows shown, the choice held by its row, and Enter.
TEST(ViewTable, TheChosenRowAndTheOneFollowed) {
  Fresh();
  for (uint32_t id : {0x100u, 0x200u, 0x300u})
    Feed(0, Frame(id, {1}), 0);
  auto chosen = [] {
    Shown(0);
    int at = ViewTableChosen(&g_table);
    return at < 0 ? std::string("-") : RowName(&g_table.source->rows[g_table.shown[at]]);
  };
  struct Step {
    const char *name;
    std::function<void()> act;
    std::string chosen;
    bool following;
  };
  char reason[160];
  const Step steps[] = {
      {"none at first", [] {}, "-", false},
      {"Up chooses the last", [] { ViewTableMove(&g_table, -1); }, "0:300", false},
      {"Down stops at the last", [] { ViewTableMove(&g_table, 1); }, "0:300", false},
      {"a page up stops at the first", [] { ViewTableMove(&g_table, -10); }, "0:100", false},
      {"a row inserted before: the choice stays with its row",
       [] { Feed(0, Frame(0x050, {1}), 0); }, "0:100", false},
      {"Down", [] { ViewTableMove(&g_table, 1); }, "0:200", false},
      {"followed", [] { ViewTableFollow(&g_table); }, "0:200", true},
      {"Down follows the next row", [] { ViewTableMove(&g_table, 1); }, "0:300", true},
      {"Enter again: back", [] { ViewTableFollow(&g_table); }, "0:300", false},
      {"filtered out: not shown",
       [&reason] { ViewTableFilter(&g_table, "300~7FF", reason, sizeof reason); }, "-", false},
      {"Down then chooses the first shown", [] { ViewTableMove(&g_table, 1); }, "0:50", false},
      {"Enter with the choice filtered out follows the first shown",
       [&reason] {
         ViewTableFilter(&g_table, "200:7FF", reason, sizeof reason);
         Shown(0);
         ViewTableFollow(&g_table);
       },
       "0:200", true},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(chosen(), step.chosen);
    EXPECT_EQ(g_table.following, step.following);
  }
  // Nothing shown: nothing to choose or follow.
  Fresh();
  Shown(0);
  ViewTableMove(&g_table, 1);
  ViewTableFollow(&g_table);
  EXPECT_EQ(g_table.selected, VIEW_NO_ROW);
  EXPECT_FALSE(g_table.following);
}

std::vector<std::string> FollowLines(const ViewRow *row, const ViewTrail *trail) {
  std::vector<std::string> lines;
  unsigned n = trail->held < VIEW_FOLLOW_FRAMES ? trail->held : VIEW_FOLLOW_FRAMES;
  for (unsigned k = n; k-- > 0;) {
    char text[VIEW_FOLLOW_LINE_SIZE];
    size_t length = ViewFollowLine(row, trail, k, text, sizeof text);
    lines.push_back(std::string(text, length));
  }
  return lines;
}

// A followed row's lines: the time as candump -t a writes it, then candump's
// line for -t d (can-utils 2020.11, checked against it on vcan0), with the
// direction and channel in place of the interface's name:
//   " (000.010000)  vcan0  123   [4]  DE AD BE EF"
//   " (000.107688)  vcan0  1ABCDEF0   [2]  01 02"
//   " (000.093598)  vcan0  123   [3]  remote request"
//   " (000.100553)  vcan0  005   [0] "                 (a blank after the length)
//   " (000.103618)  vcan0  123   [8]  11 22 33 44 55 66 77 88"   (123#1122334455667788_C)
// The delta is to the row's frame before (0 for its first, and for one dated
// before it, as candump writes a clock that went back).
TEST(ViewTable, AFollowedRowsFramesAsCandumpPrintsThem) {
  constexpr int64_t T0 = 1734000000123456;
  struct Case {
    const char *name;
    uint8_t channel;
    std::vector<std::pair<CanFrame, int64_t>> frames; // times from T0
    std::vector<bool> sent;
    std::vector<std::string> lines;
  };
  const CanFrame data = Frame(0x123, {0xDE, 0xAD, 0xBE, 0xEF});
  const Case cases[] = {
      {"the first frame's delta is 0; then to the frame before",
       0,
       {{data, 0}, {data, 10000}, {data, 1234500000}},
       {false, true, false},
       {"(1734000000.123456) (000.000000)  RX0  123   [4]  DE AD BE EF",
        "(1734000000.133456) (000.010000)  TX0  123   [4]  DE AD BE EF",
        "(1734001234.623456) (1234.490000)  RX0  123   [4]  DE AD BE EF"}},
      {"extended, on channel 1",
       1,
       {{Frame(0x1ABCDEF0, {1, 2}, true), 0}, {Frame(0x1ABCDEF0, {}, true), 107688}},
       {false, false},
       {"(1734000000.123456) (000.000000)  RX1  1ABCDEF0   [2]  01 02",
        "(1734000000.231144) (000.107688)  RX1  1ABCDEF0   [0] "}},
      {"remote requests with their length",
       0,
       {{Frame(0x7FF, {}, false, true, 3), 0}, {Frame(0x7FF, {}, false, true, 0), 93598}},
       {false, false},
       {"(1734000000.123456) (000.000000)  RX0  7FF   [3]  remote request",
        "(1734000000.217054) (000.093598)  RX0  7FF   [0]  remote request"}},
      {"a length code above 8 shows 8, as candump without -8",
       0,
       {{Frame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, false, false, 12), 0}},
       {false},
       {"(1734000000.123456) (000.000000)  RX0  123   [8]  11 22 33 44 55 66 77 88"}},
      {"a frame dated before the one before",
       0,
       {{data, 50000}, {data, 20000}},
       {false, false},
       {"(1734000000.173456) (000.000000)  RX0  123   [4]  DE AD BE EF",
        "(1734000000.143456) (000.000000)  RX0  123   [4]  DE AD BE EF"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    for (size_t i = 0; i < c.frames.size(); ++i)
      Feed(c.channel, c.frames[i].first, T0 + c.frames[i].second, c.sent[i]);
    ASSERT_EQ(g_model.rowCount, 1u);
    EXPECT_EQ(FollowLines(ViewRowAt(&g_model, 0), &g_model.trails[0]), c.lines);
  }
}

// The trail keeps the last VIEW_TRAIL frames; the oldest shown has its
// delta to the one before it, not 0.
TEST(ViewTable, TheTrailIsARingOfTheLastFrames) {
  Fresh();
  for (unsigned i = 0; i < 45; ++i) // frame i at i^2 ms: every delta differs
    Feed(0, Frame(0x10, {static_cast<uint8_t>(i)}), int64_t(i) * i * MS, i % 3 == 0);
  const ViewTrail *trail = &g_model.trails[0];
  ASSERT_EQ(trail->held, VIEW_TRAIL);
  std::vector<std::string> lines = FollowLines(ViewRowAt(&g_model, 0), trail);
  ASSERT_EQ(lines.size(), VIEW_FOLLOW_FRAMES);
  for (unsigned j = 0; j < VIEW_FOLLOW_FRAMES; ++j) {
    unsigned i = 45 - VIEW_FOLLOW_FRAMES + j;
    char expected[VIEW_FOLLOW_LINE_SIZE];
    unsigned delta = 2 * i - 1; // i^2 - (i-1)^2 ms
    snprintf(expected, sizeof expected, "(0000000000.%06u) (%03u.%03u000)  %cX0  010   [1]  %02X",
             0u, delta / 1000, delta % 1000, i % 3 == 0 ? 'T' : 'R', i);
    std::string line = lines[j];
    line.replace(1, 17, "0000000000.000000"); // the time is checked below
    EXPECT_EQ(line, expected) << j;
    EXPECT_EQ(ViewTrailAt(trail, VIEW_FOLLOW_FRAMES - 1 - j)->us, int64_t(i) * i * MS);
  }
}

} // namespace
