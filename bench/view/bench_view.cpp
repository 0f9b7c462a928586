// The live table's costs: one frame into the model (per frame, at table
// sizes from a few identifiers to a full table) and one drawing of the
// screen (a whole one after a reset, and the usual one a tenth of a second
// after the last with every row moved on), the rows to show chosen first as
// the program does (view_table.h, nothing filtered or hidden). Each is run
// five times; the median and the worst are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "console/view/view_model.h"
#include "console/view/view_screen.h"
#include "console/view/view_table.h"

namespace {

ViewModel g_model;
ViewTable g_table;
ViewScreen g_screen;
char g_out[VIEW_OUTPUT_SIZE];

// A full 1 Mbit/s bus carries about 11,800 frames a second: one every 85 us.
constexpr int64_t FRAME_GAP_US = 85;

CanFrame FrameOf(unsigned i, uint8_t counter) {
  CanFrame f{};
  f.id = 0x100 + (i * 7) % 0x600;
  f.dlc = 8;
  for (unsigned b = 0; b < 8; ++b)
    f.data[b] = static_cast<uint8_t>(b == 7 ? counter : i + b);
  return f;
}

// The model with `ids` rows on both channels, every row seen once.
void Fill(unsigned ids, int64_t *now) {
  ViewReset(&g_model, 2);
  ViewBusOn(&g_model, 0, *now);
  ViewBusOn(&g_model, 1, *now);
  ViewBitrate(&g_model, 0, 1000000);
  ViewBitrate(&g_model, 1, 1000000);
  for (unsigned i = 0; i < ids; ++i) {
    CanFrame f = FrameOf(i / 2, 0);
    ViewFrame(&g_model, static_cast<uint8_t>(i % 2), &f, i % 4 == 0, *now);
    *now += FRAME_GAP_US;
  }
}

// Frames of the ids in turn, the last data byte counting: every frame
// changes a byte, as a counter in a message does.
void FrameUpdate(benchmark::State &state) {
  unsigned ids = static_cast<unsigned>(state.range(0));
  int64_t now = 0;
  Fill(ids, &now);
  std::vector<CanFrame> frames;
  for (unsigned i = 0; i < ids; ++i)
    frames.push_back(FrameOf(i / 2, 0));
  unsigned i = 0;
  uint8_t counter = 0;
  for (auto _ : state) {
    CanFrame &f = frames[i];
    f.data[7] = ++counter;
    ViewFrame(&g_model, static_cast<uint8_t>(i % 2), &f, false, now);
    now += FRAME_GAP_US;
    if (++i == ids)
      i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// A drawing of a bus with 200 ids; whole: from a reset, otherwise a tenth
// of a second of traffic after the previous drawing.
void Draw(benchmark::State &state) {
  unsigned columns = static_cast<unsigned>(state.range(0));
  unsigned lines = static_cast<unsigned>(state.range(1));
  bool whole = state.range(2) != 0;
  int64_t now = 0;
  Fill(200, &now);
  ViewAddMessage(&g_model, "CanL2ChipStatusChanged: Channel:0------ --------- ChipError:0x00\n",
                 65);
  ViewScreenInput in{&g_model, columns, lines, now, "v lines  s send  x end", nullptr, 0, nullptr, nullptr, 0};
  ViewTableReset(&g_table);
  ViewTableUpdate(&g_table, &g_model, now);
  in.table = &g_table;
  ViewScreenReset(&g_screen);
  ViewScreenDraw(&g_screen, &in, g_out, sizeof g_out);
  size_t bytes = 0;
  uint8_t counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (whole) {
      ViewScreenReset(&g_screen);
    } else {
      for (unsigned i = 0; i < 1180; ++i) { // a tenth of a second of a full bus
        CanFrame f = FrameOf((i * 13) % 100, ++counter);
        ViewFrame(&g_model, static_cast<uint8_t>(i % 2), &f, false, now);
        now += FRAME_GAP_US;
      }
    }
    in.nowUs = now;
    state.ResumeTiming();
    ViewTableUpdate(&g_table, &g_model, now);
    bytes += ViewScreenDraw(&g_screen, &in, g_out, sizeof g_out);
  }
  state.counters["bytes/drawing"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

double Worst(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

void Runs(benchmark::internal::Benchmark *b) {
  b->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("worst", Worst);
}

BENCHMARK(FrameUpdate)->Arg(16)->Arg(200)->Arg(VIEW_ROWS)->Apply(Runs);
BENCHMARK(Draw)
    ->Args({80, 24, 1})
    ->Args({80, 24, 0})
    ->Args({200, 60, 1})
    ->Args({200, 60, 0})
    ->Apply(Runs);

} // namespace

BENCHMARK_MAIN();
