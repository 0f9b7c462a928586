// The live table on a terminal: what a drawing shows (through the tests'
// small terminal, vt_screen.h), what it marks, what it leaves out when the
// terminal is small, and that drawing only what changed always gives the
// screen a whole drawing gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/view/view_screen.h"
#include "tests/view/view_frames.h"
#include "tests/view/vt_screen.h"

namespace {

using view_test::VtScreen;

// Times are in microseconds.
constexpr int64_t MS = 1000;
constexpr int64_t S = 1000000;

ViewModel g_model;
ViewScreen g_screen;
// A separate screen state, so drawings from scratch leave the step-by-step state in g_screen
// untouched.
ViewScreen g_whole; // for drawings from scratch
// Holds the bytes of one drawing; a test may let Draw use only a prefix of it.
char g_out[VIEW_OUTPUT_SIZE];

using view_test::Frame;

void Feed(uint8_t channel, const CanFrame &f, int64_t t, bool sent = false) {
  ViewFrame(&g_model, channel, &f, sent, t);
}

ViewScreenInput Input(unsigned columns, unsigned lines, int64_t now) {
  ViewScreenInput in{};
  in.model = &g_model;
  in.columns = columns;
  in.lines = lines;
  in.nowUs = now;
  // This key text ends the title line of every drawing.
  in.keys = "v lines  s send  x end";
  return in;
}

std::string Draw(ViewScreen *screen, const ViewScreenInput &in, size_t size = sizeof g_out) {
  // Only the n bytes the drawing reports are kept, whatever else is in g_out.
  size_t n = ViewScreenDraw(screen, &in, g_out, size);
  return std::string(g_out, n);
}

// A whole drawing on a fresh terminal of the input's size.
VtScreen Whole(const ViewScreenInput &in) {
  VtScreen vt(in.columns, in.lines);
  // Resetting g_whole makes the drawing start from scratch.
  ViewScreenReset(&g_whole);
  vt.Apply(Draw(&g_whole, in));
  EXPECT_EQ(vt.errors, "");
  // No drawing may write in the terminal's last column.
  EXPECT_FALSE(vt.lastColumnWritten);
  return vt;
}

// A bus with two channels: rows on both, one sent, a remote frame, an
// extended one, a status event and a loss.
void SampleBus() {
  ViewReset(&g_model, 2);
  ViewBusOn(&g_model, 0, 0);
  ViewBusOn(&g_model, 1, 0);
  // Only channel 0 gets a bit rate, so channel 1 shows no load.
  ViewBitrate(&g_model, 0, 500000);
  ViewStatus(&g_model, 1, 0x40, 0x11, 400 * MS);
  // The first queue report is the baseline, so channel 1 has lost 3.
  ViewQueueDropped(&g_model, 1, 10);
  ViewQueueDropped(&g_model, 1, 13);
  for (int i = 0; i < 100; ++i)
    Feed(0, Frame(0x123, {0xDE, 0xAD, 0xBE, static_cast<uint8_t>(i < 95 ? 0xEF : i)}),
         i * 10 * MS);
  // Sent, so it counts as tx on channel 0.
  Feed(0, Frame(0x1ABCDEF0, {1, 2}, true), 200 * MS, true);
  // A remote frame with length code 4 and no data.
  Feed(0, Frame(0x7FF, {}, false, true, 4), 300 * MS);
  Feed(1, Frame(0x005, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 500 * MS);
  // 250 ms after the first, which gives the row a period of 250.0ms.
  Feed(1, Frame(0x005, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 750 * MS);
  const char messages[] = "CanL2ChipStatusChanged: Channel:1------ WarnState ChipError:0x11\n"
                          "GeneralError: something the driver said\n";
  ViewAddMessage(&g_model, messages, sizeof messages - 1);
}

// Drawn at 1000 ms. Channel 0's rx is 101/s, the 100 frames of 0x123 plus the remote one. An age
// is now minus the row's last time, so 7FF at 300 ms shows 0.7s. The states changed at 0 and at
// 400 ms, 1.0s and 0.6s ago.
const std::vector<std::string> kSampleAt80x12 = {
    "ZoRuda2 view  v lines  s send  x end",
    "ch0 on      rx   101/s tx     1/s load   1.6% lost: queue 0 overflow 0 driver 0",
    "ch1 warning rx     2/s tx     0/s load      - lost: queue 3 overflow 0 driver 0",
    "last state change: ch0 1.0s ago, bus-offs 0  ch1 0.6s ago, bus-offs 0",
    "ch   id       len  data                        count   period rate/s    age",
    "RX0  123      [4]  DE AD BE 63                   100   10.0ms    100   0.0s",
    "RX0  7FF      [4]  remote request                  1        -      1   0.7s",
    "TX0  1ABCDEF0 [2]  01 02                           1        -      1   0.8s",
    "RX1  005      [8]  11 22 33 44 55 66 77 88         2  250.0ms      2   0.2s",
    "",
    "CanL2ChipStatusChanged: Channel:1------ WarnState ChipError:0x11",
    "GeneralError: something the driver said",
};

TEST(ViewScreen, ShowsTheTableItsHeaderAndTheMessages) {
  SampleBus();
  VtScreen vt = Whole(Input(80, 12, 1000 * MS));
  EXPECT_EQ(vt.Visible(), kSampleAt80x12);
  // The title's name and the column heads in bold; a channel in warning and
  // the changed data byte in reverse video; losses in bold.
  EXPECT_EQ(vt.Marks(0).substr(0, 14), "bbbbbbbbbbbb..");
  EXPECT_EQ(vt.Marks(1), std::string(80, '.'));
  EXPECT_EQ(vt.Marks(2).substr(0, 12), "....rrrrrrr.");
  EXPECT_EQ(vt.Marks(2).substr(45, 35), "." + std::string(33, 'b') + ".");
  EXPECT_EQ(vt.Marks(3), std::string(80, '.'));
  EXPECT_EQ(vt.Marks(4).substr(0, 75), std::string(75, 'b'));
  // Columns 19 to 30 are the data; the reverse pair is the changed last byte, 63.
  EXPECT_EQ(vt.Marks(5).substr(19, 12), ".........rr.");
  EXPECT_EQ(vt.Marks(8), std::string(80, '.'));
}

// Each step changes the model or the time; after each, the screen drawn
// step by step must be the screen a whole drawing gives.
TEST(ViewScreen, DrawingWhatChangedGivesTheWholeDrawing) {
  SampleBus();
  struct Step {
    const char *name;
    void (*change)();
    int64_t nowUs;
  };
  const Step steps[] = {
      {"the start", [] {}, 1000 * MS},
      {"nothing new, a tenth later", [] {}, 1100 * MS},
      {"a byte changes", [] { Feed(0, Frame(0x123, {0xDE, 0x00, 0xBE, 0x63}), 1150 * MS); },
       1200 * MS},
      {"a new row in the middle",
       [] { Feed(0, Frame(0x200, {1, 2, 3, 4, 5, 6, 7, 8}), 1250 * MS); }, 1300 * MS},
      {"a shorter frame", [] { Feed(0, Frame(0x200, {1}), 1350 * MS); }, 1400 * MS},
      {"marks run out", [] {}, 2500 * MS},
      {"bus off and a message",
       [] {
         ViewStatus(&g_model, 0, 0x80, 0, 2600 * MS);
         ViewAddMessage(&g_model, "BusOff channel 0\n", 17);
       },
       2600 * MS},
      {"many rows", [] {
         for (uint32_t id = 0x300; id < 0x320; ++id)
           Feed(1, Frame(id, {static_cast<uint8_t>(id)}), 2650 * MS);
       }, 2700 * MS},
      {"the rows that fit change", [] { Feed(0, Frame(0x001, {9}), 2750 * MS); }, 2800 * MS},
  };
  // With 12 lines some rows do not fit, so both cases where rows are left out and where all fit
  // are covered.
  for (unsigned lines : {12u, 24u}) {
    SampleBus();
    VtScreen vt(80, lines);
    ViewScreenReset(&g_screen);
    for (const Step &step : steps) {
      SCOPED_TRACE(std::string(step.name) + " on " + std::to_string(lines) + " lines");
      step.change();
      ViewScreenInput in = Input(80, lines, step.nowUs);
      std::string bytes = Draw(&g_screen, in);
      vt.Apply(bytes);
      EXPECT_EQ(vt.errors, "");
      VtScreen whole = Whole(in);
      // Both screens are printed on failure.
      EXPECT_TRUE(vt.SameAs(whole)) << ::testing::PrintToString(vt.Visible()) << "\nwhole:\n"
                                    << ::testing::PrintToString(whole.Visible());
    }
  }
}

TEST(ViewScreen, SendsOnlyWhatChanged) {
  SampleBus();
  ViewScreenReset(&g_screen);
  std::string first = Draw(&g_screen, Input(80, 12, 1000 * MS));
  // The first drawing resets the attributes, homes the cursor and clears the screen.
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "a first drawing clears";
  EXPECT_EQ(Draw(&g_screen, Input(80, 12, 1000 * MS)), "") << "nothing changed";
  // One more frame at its row's last time: its count, its rate and its
  // channel's rate; not its period, not its age.
  Feed(1, Frame(0x005, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 750 * MS);
  EXPECT_EQ(Draw(&g_screen, Input(80, 12, 1000 * MS)), "\x1b[3;20H3\x1b[9;52H3  250.0ms      3");
  // A tenth later the rates, the load and the ages move (the states' too),
  // nothing else.
  EXPECT_EQ(Draw(&g_screen, Input(80, 12, 1100 * MS)),
            "\x1b[2;18H 91/s tx     1/s load   1.5\x1b[4;26H1s ago, bus-offs 0  ch1 0.7"
            "\x1b[6;66H 90   0.1\x1b[7;74H8\x1b[8;74H9\x1b[9;74H3");
}

TEST(ViewScreen, RowsThatDoNotFitAreCounted) {
  struct Case {
    unsigned lines;
    unsigned ids; // fed besides the sample's 4
    unsigned rowsShown;
    unsigned lastTableLine;
    const char *last; // its start
  };
  // Each case counts the table rows shown, which line ends the table and how it starts: either the
  // last row or the line counting the ids left out.
  const Case cases[] = {
      {41, 30, 34, 38, "RX1  31D      [1]  1D"}, // all fit
      {24, 30, 16, 21, "+18 more ids"},
      {10, 30, 2, 7, "+32 more ids"},
      {8, 30, 0, 5, "+34 more ids"},
      {6, 30, 0, 5, "+34 more ids"}, // no room for the messages
      // Terminals taller than 120 lines are used whole.
      {200, 230, 192, 197, "+42 more ids"},
      {300, 230, 234, 238, "RX1  3E5      [1]  E5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    SampleBus();
    for (uint32_t id = 0x300; id < 0x300 + c.ids; ++id)
      Feed(1, Frame(id, {static_cast<uint8_t>(id)}), 900 * MS);
    ASSERT_EQ(g_model.rowCount, 4 + c.ids);
    VtScreen vt = Whole(Input(80, c.lines, 1000 * MS));
    std::vector<std::string> shown = vt.Visible();
    unsigned rows = 0;
    for (const std::string &line : shown)
      rows += line.rfind("RX", 0) == 0 || line.rfind("TX", 0) == 0;
    EXPECT_EQ(rows, c.rowsShown);
    EXPECT_EQ(shown[c.lastTableLine].substr(0, strlen(c.last)), c.last);
    if (c.lastTableLine + 1 < c.lines) { // the messages, at the bottom
      // When the table leaves room, the messages sit at the bottom, their first line on the
      // second-to-last screen line.
      EXPECT_EQ(shown[c.lines - 2].substr(0, 12), "CanL2ChipSta");
    }
  }
}

TEST(ViewScreen, AFullTableSaysWhatItLeftOut) {
  SampleBus();
  // Set directly, as though 12 frames had found the table full.
  g_model.unstoredFrames = 12;
  VtScreen vt = Whole(Input(80, 24, 1000 * MS));
  std::vector<std::string> shown = vt.Visible();
  EXPECT_EQ(shown[9], "table full: 12 frames of further ids not shown");
  VtScreen small = Whole(Input(80, 11, 1000 * MS));
  // With fewer lines, the note shares a line with the count of ids that do not fit.
  EXPECT_EQ(small.Visible()[8], "+1 more ids  table full: 12 frames of further ids not shown");
}

TEST(ViewScreen, LinesAreCutToTheWidthAndTheLastColumnStaysEmpty) {
  SampleBus();
  for (unsigned columns : {80u, 60u, 30u, 2u, 1u}) {
    SCOPED_TRACE(columns);
    VtScreen vt = Whole(Input(columns, 12, 1000 * MS));
    for (unsigned y = 0; y < 12; ++y) {
      // A line may take columns - 1 characters at most.
      std::string expected = kSampleAt80x12[y].substr(0, columns > 0 ? columns - 1 : 0);
      // Drops trailing blanks as Visible does; for an all-blank line find_last_not_of gives npos,
      // and npos + 1 wraps to 0, giving the empty string.
      expected = expected.substr(0, expected.find_last_not_of(' ') + 1);
      EXPECT_EQ(vt.Visible()[y], expected);
    }
  }
}

TEST(ViewScreen, WideNumbersAreWrittenInThousands) {
  SampleBus();
  ViewRow *row = &g_model.rows[g_model.order[0]];
  // The row of 0x123, first in the display order.
  row->count = 0xFFFFFFFFull; // the next frame makes it 2^32
  Feed(0, Frame(0x123, {0xDE, 0xAD, 0xBE, 0x63}), 995 * MS);
  row->periodUs = 4000 * S;
  g_model.channel[1].queueLost = 0xFFFFFFFFFFFFFFFFull;
  std::vector<std::string> shown = Whole(Input(200, 12, 1000 * MS)).Visible();
  // A count of 2^32 is written in thousands, 4294967k, and a period of 4000 s in seconds.
  EXPECT_EQ(shown[5],
            "RX0  123      [4]  DE AD BE 63              4294967k    4000s    101   0.0s");
  // A full 64-bit loss count is written whole on a line this wide.
  EXPECT_NE(shown[2].find("lost: queue 18446744073709551615 overflow 0"), std::string::npos);
}

// Overflow reports with their count of frames; a "+" when one of them lost
// more than it counted.
TEST(ViewScreen, TheLossesOfTheInterface) {
  SampleBus();
  ViewOverflow(&g_model, 0, 38000, false);
  ViewOverflow(&g_model, 0, 163, false);
  ViewOverflow(&g_model, 1, 0, true);
  std::vector<std::string> shown = Whole(Input(100, 12, 1000 * MS)).Visible();
  // The driver figure is the sum of the counted overflows, 38000 + 163 = 38163.
  EXPECT_EQ(shown[1].substr(46), "lost: queue 0 overflow 2 driver 38163");
  // Channel 1's uncounted overflow adds the "+".
  EXPECT_EQ(shown[2].substr(46), "lost: queue 3 overflow 1 driver 0+");
}

TEST(ViewScreen, ALengthCodeAboveEightShowsEightBytes) {
  ViewReset(&g_model, 1);
  Feed(0, Frame(0x010, {1, 2, 3, 4, 5, 6, 7, 8}, false, false, 12), 0);
  std::vector<std::string> shown = Whole(Input(80, 8, 100 * MS)).Visible();
  // The length column shows the code, 12, while the data shows the eight bytes the frame carries.
  EXPECT_EQ(shown[4],
            "RX0  010      [12] 01 02 03 04 05 06 07 08         1        -      1   0.1s");
}

TEST(ViewScreen, AResizeClearsAndDrawsAll) {
  SampleBus();
  ViewScreenReset(&g_screen);
  VtScreen big(100, 30);
  big.Apply(Draw(&g_screen, Input(100, 30, 1000 * MS)));
  VtScreen small(60, 10);
  std::string bytes = Draw(&g_screen, Input(60, 10, 1000 * MS));
  // A new size clears the screen and draws everything, even though nothing in the model changed.
  EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  small.Apply(bytes);
  EXPECT_EQ(small.errors, "");
  EXPECT_TRUE(small.SameAs(Whole(Input(60, 10, 1000 * MS))));
}

TEST(ViewScreen, ABufferTooSmallLeavesLinesForTheNextDrawing) {
  SampleBus();
  // Every byte of a row changed: the most attribute changes a line has.
  Feed(1, Frame(0x005, {1, 2, 3, 4, 5, 6, 7, 8}), 900 * MS);
  ViewScreenInput in = Input(80, 12, 1000 * MS);
  // Buffer sizes from 60 to 399 in steps of 13, each drawn from scratch until nothing is left.
  for (size_t size = 60; size < 400; size += 13) {
    SCOPED_TRACE(size);
    ViewScreenReset(&g_screen);
    VtScreen vt(80, 12);
    int drawings = 0;
    // At least one drawing, then more while the last one sent bytes; the loop ends at the first
    // empty drawing.
    for (std::string bytes; drawings == 0 || !bytes.empty(); ++drawings) {
      // The 'Z' fill lets the check below catch a write at g_out[size], just past the given size.
      memset(g_out, 'Z', sizeof g_out);
      bytes = Draw(&g_screen, in, size);
      ASSERT_LE(bytes.size(), size);
      ASSERT_EQ(g_out[size], 'Z') << "written past the buffer";
      vt.Apply(bytes);
      ASSERT_LT(drawings, 40);
    }
    // No size here holds the whole screen, so every one needs more than two drawings.
    EXPECT_GT(drawings, 2);
    EXPECT_EQ(vt.errors, "");
    EXPECT_TRUE(vt.SameAs(Whole(in)));
  }
}

TEST(ViewScreen, PromptAndItsErrorAtTheBottom) {
  SampleBus();
  ViewScreenInput in = Input(80, 13, 1000 * MS);
  in.prompt = "send> 0:123#DE";
  in.promptCursor = 14;
  in.promptError = "the identifier must have 3 or 8 hex digits";
  VtScreen vt = Whole(in);
  std::vector<std::string> shown = vt.Visible();
  EXPECT_EQ(shown[11], "send> 0:123#DE");
  EXPECT_EQ(shown[12], "the identifier must have 3 or 8 hex digits");
  // The cursor's cell, column 14 just past the typed text, is shown in reverse.
  EXPECT_EQ(vt.Marks(11).substr(0, 16), "..............r.");
  EXPECT_EQ(shown[10], "GeneralError: something the driver said") << "messages above the prompt";
  EXPECT_EQ(shown[8], kSampleAt80x12[8]) << "the table keeps its rows";
}

// The table's own state (order, filter, freeze, chosen row, following), kept apart from the model.
ViewTable g_table;

// The sample with the table's state as the test sets it, updated for the
// drawing.
ViewScreenInput TableInput(unsigned columns, unsigned lines, int64_t now) {
  ViewScreenInput in = Input(columns, lines, now);
  // The table is updated from the model for the drawing's time before the screen reads it.
  ViewTableUpdate(&g_table, &g_model, now);
  in.table = &g_table;
  return in;
}

// With the ASCII column the figures are narrower, a blank before each, so
// that a row still fits 80 columns.
TEST(ViewScreen, TheAsciiColumnFitsEightyColumns) {
  SampleBus();
  ViewTableReset(&g_table);
  g_table.ascii = true;
  g_model.rows[g_model.order[3]].count = 12345678;
  std::vector<std::string> shown = Whole(TableInput(80, 12, 1000 * MS)).Visible();
  // Bytes outside the printable range show as '.' in the ascii column, and a count of 12345678
  // shrinks to 12345k so the row fits.
  const std::vector<std::string> expected = {
      "ch   id       len  data                    ascii     count  period rate/s   age",
      "RX0  123      [4]  DE AD BE 63             ...c        100  10.0ms    100  0.0s",
      "RX0  7FF      [4]  remote request                        1       -      1  0.7s",
      "TX0  1ABCDEF0 [2]  01 02                   ..            1       -      1  0.8s",
      "RX1  005      [8]  11 22 33 44 55 66 77 88 .\"3DUfw. 12345k 250.0ms      2  0.2s",
  };
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 4, shown.begin() + 9), expected);
  g_table.ascii = false;
  // Without the ascii column the heads are those of the plain sample.
  EXPECT_EQ(Whole(TableInput(80, 12, 1000 * MS)).Visible()[4], kSampleAt80x12[4]);
}

// The line that tells what the table holds back, the chosen row, and the
// table scrolled to keep it in view.
TEST(ViewScreen, TheTablesStateAndTheChosenRow) {
  SampleBus();
  for (uint32_t id = 0x300; id < 0x320; ++id)
    Feed(1, Frame(id, {static_cast<uint8_t>(id)}), 900 * MS);
  ViewTableReset(&g_table);
  EXPECT_EQ(Whole(TableInput(80, 16, 1000 * MS)).Visible()[4], kSampleAt80x12[4])
      << "nothing held back: no line";

  // 300-30F pass the filter; 308-30F have not changed for 300 ms when
  // frozen.
  for (uint32_t id = 0x300; id < 0x308; ++id)
    Feed(1, Frame(id, {0xAA}), 1100 * MS);
  char reason[160];
  ASSERT_TRUE(ViewTableFilter(&g_table, "300:7F0", reason, sizeof reason));
  g_table.hiding = true;
  g_table.hideUs = 250 * MS;
  // Frozen at 1200 ms, so ages and the hidden ids are judged as of then. 308 to 30F last changed
  // at 900 ms, 300 ms before, which is past the 250 ms limit.
  ViewTableFreeze(&g_table, &g_model, true, 1200 * MS);
  ViewTableOrder(&g_table, &g_model, VIEW_BY_AGE, 3200 * MS);
  Feed(1, Frame(0x308, {0xBB}), 3100 * MS); // after the freeze
  VtScreen vt = Whole(TableInput(80, 16, 3200 * MS));
  std::vector<std::string> shown = vt.Visible();
  // Of the 36 ids, the 16 from 310 to 31F and the sample's 4 fail the filter: 20 out.
  EXPECT_EQ(shown[4],
            "frozen 2.0s ago  sorted by age  hiding 8 ids unchanged for 0.25s  filter (20 id");
  EXPECT_EQ(vt.Marks(4).substr(0, 7), "rrrrrr.");
  // Age 0.1s is 1200 - 1100 ms, the freeze time minus the last frame, and not the drawing's time.
  EXPECT_EQ(shown[6],
            "RX1  300      [1]  AA                              2  200.0ms      2   0.1s");
  EXPECT_EQ(shown[13],
            "RX1  307      [1]  AA                              2  200.0ms      2   0.1s");
  // At 150 columns the filter itself is shown after its count.
  EXPECT_EQ(Whole(TableInput(150, 16, 3200 * MS)).Visible()[4].substr(64),
            "  filter (20 ids out): 300:7F0");

  // 36 rows, room for 8: the chosen one stays in view.
  SampleBus();
  for (uint32_t id = 0x300; id < 0x320; ++id)
    Feed(1, Frame(id, {static_cast<uint8_t>(id)}), 900 * MS);
  ViewTableReset(&g_table);
  ViewScreenReset(&g_screen);
  VtScreen moved(80, 16);
  auto draw = [&moved] {
    moved.Apply(Draw(&g_screen, TableInput(80, 16, 1000 * MS)));
    return moved.Visible();
  };
  draw();
  for (int k = 0; k < 10; ++k)
    ViewTableMove(&g_table, 1);
  shown = draw();
  EXPECT_EQ(shown[5].substr(0, 9), "TX0  1ABC") << "scrolled by two rows";
  // The chosen row has a '>' after its channel and is bold; it sits on the table's last line,
  // after a scroll of two rows.
  EXPECT_EQ(shown[12].substr(0, 9), "RX1> 305 ");
  EXPECT_EQ(moved.Marks(12).substr(0, 12), "bbbbbbbbbbbb");
  EXPECT_EQ(moved.Marks(11).substr(0, 12), "............");
  EXPECT_EQ(shown[13], "+28 more ids");
  for (int k = 0; k < 3; ++k)
    ViewTableMove(&g_table, -1);
  shown = draw();
  // Moving back three rows to 302 stays within the shown rows, so nothing scrolls.
  EXPECT_EQ(shown[5].substr(0, 9), "TX0  1ABC") << "moving back within: no scroll";
  EXPECT_EQ(shown[9].substr(0, 9), "RX1> 302 ");
  // A move past the end stops at the last row, 31F, which brings the last eight rows into view.
  ViewTableMove(&g_table, VIEW_ROWS);
  shown = draw();
  EXPECT_EQ(shown[12].substr(0, 9), "RX1> 31F ");
  EXPECT_EQ(shown[5].substr(0, 9), "RX1  318 ");
}

TEST(ViewScreen, AFollowedRowsTrailAndTheKeyList) {
  SampleBus();
  ViewTableReset(&g_table);
  ViewTableUpdate(&g_table, &g_model, 1000 * MS);
  ViewTableFollow(&g_table); // the first row: 123, 100 frames
  std::vector<std::string> shown = Whole(TableInput(80, 12, 1000 * MS)).Visible();
  EXPECT_EQ(shown[4], "following ch0 123: its last 5 frames, newest last; Enter: back");
  // Each trail line shows the frame's time and its gap to the previous one; at 12 lines there is
  // room for the last five frames, 95 to 99.
  EXPECT_EQ(shown[5], "(0000000000.950000) (000.010000)  RX0  123   [4]  DE AD BE 5F");
  EXPECT_EQ(shown[9], "(0000000000.990000) (000.010000)  RX0  123   [4]  DE AD BE 63");
  EXPECT_EQ(shown[10], kSampleAt80x12[10]) << "the messages stay";
  shown = Whole(TableInput(80, 40, 1000 * MS)).Visible();
  // At 40 lines the trail still stops at 20 frames, and the line after it is empty.
  EXPECT_EQ(shown[4], "following ch0 123: its last 20 frames, newest last; Enter: back");
  EXPECT_EQ(shown[5], "(0000000000.800000) (000.010000)  RX0  123   [4]  DE AD BE EF");
  EXPECT_EQ(shown[24], "(0000000000.990000) (000.010000)  RX0  123   [4]  DE AD BE 63");
  EXPECT_EQ(shown[25], "");

  const char *const keys[] = {"Keys", "a  one", "b  two", "c  three"};
  g_table.keyList = true;
  ViewScreenInput in = TableInput(80, 7, 1000 * MS);
  in.keyList = keys;
  in.keyListCount = 4;
  // The key list replaces both the rows and the messages and is cut to the lines left; its first
  // line is bold.
  shown = Whole(in).Visible();
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 4, shown.end()),
            (std::vector<std::string>{"Keys", "a  one", "b  two"}))
      << "in place of the rows and the messages";
  EXPECT_EQ(Whole(in).Marks(4).substr(0, 5), "bbbb.");
}

TEST(ViewScreen, DrawsAtMostTenTimesASecond) {
  ViewScreenReset(&g_screen);
  // A fresh screen is due at once.
  EXPECT_TRUE(ViewScreenDue(&g_screen, 5 * S));
  SampleBus();
  Draw(&g_screen, Input(80, 12, 5 * S));
  // After a drawing the next one is due 100 ms later and not before.
  EXPECT_FALSE(ViewScreenDue(&g_screen, 5 * S + 99 * MS));
  EXPECT_TRUE(ViewScreenDue(&g_screen, 5 * S + 100 * MS));
  EXPECT_EQ(ViewScreenNextUs(&g_screen), 5 * S + 100 * MS);
  ViewScreenReset(&g_screen);
  EXPECT_TRUE(ViewScreenDue(&g_screen, 5 * S + 1)) << "after a reset at once";
}

} // namespace
