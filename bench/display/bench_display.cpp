// Objects formatted and printed per second, standard output going to
// /dev/null through the program's own output service (fully buffered). The
// Format* cases measure the text alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "display/display.h"
#include "platform/output.h"

namespace {

struct Sample {
  ObjectBuffer obj;
};

Sample Make(std::initializer_list<uint8_t> head) {
  Sample s;
  memset(s.obj, 0, sizeof s.obj);
  std::copy(head.begin(), head.end(), s.obj);
  return s;
}

// Received frame with time stamp, 8 data bytes, extended identifier.
const Sample kRxFrameTs = Make({0x16, 0x03, 0x1B, 0, 0, 0x88, 0x00, 0x00, 0x0A, 0xA8, 0x02, 0x10,
                                0x03, 0x00, 0x44, 0x55, 0x66, 0x77, 0x10, 0x27, 0x00, 0x00});
// Transmit confirmation, 2 data bytes, standard identifier.
const Sample kTxConfirm =
    Make({0x12, 0x03, 0x15, 0, 0, 0x02, 0x24, 0x60, 0x00, 0x00, 0x01, 0x11});
// Controller status with time stamp.
const Sample kChipStatus = Make({0x0A, 0x03, 0x0F, 1, 0xC0, 0x1F, 0x88, 0x13, 0x00, 0x00});
// Object of an unknown group, 22 bytes dumped raw.
const Sample kRaw = Make({0x16, 0x07, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19});

void Display(benchmark::State &state, const Sample &sample) {
  for (auto _ : state)
    DisplayObject(sample.obj);
  OutFlush();
  state.SetItemsProcessed(state.iterations());
}

void Format(benchmark::State &state, const Sample &sample) {
  char text[OBJECT_TEXT_SIZE];
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatObject(sample.obj, text));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The same received-frame line built with snprintf, for comparison.
void SnprintfRxFrameTimeStamp(benchmark::State &state) {
  const uint8_t *obj = kRxFrameTs.obj;
  char text[OBJECT_TEXT_SIZE];
  for (auto _ : state) {
    uint8_t info = obj[FRAME_INFO];
    bool extended = (info & FRAME_INFO_EXTENDED) != 0;
    unsigned long id = DecodeCanId(extended, obj + FRAME_ID);
    unsigned length = info & FRAME_INFO_LENGTH;
    int n = snprintf(text, sizeof text, "RX%1u ID:%c-Id%10lu=0x%08lx Len:%1u", obj[FRAME_CHANNEL],
                     extended ? 'X' : 'S', id, id, length);
    for (unsigned i = 0; i < length; ++i)
      n += snprintf(text + n, sizeof text - n, " %02x", obj[FRAME_DATA + i]);
    unsigned long time = obj[18] | obj[19] << 8 | obj[20] << 16 | uint32_t{obj[21]} << 24;
    n += snprintf(text + n, sizeof text - n, " Time:%10lu\n", time);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Display, RxFrameTimeStamp, kRxFrameTs);
BENCHMARK_CAPTURE(Display, TxConfirmation, kTxConfirm);
BENCHMARK_CAPTURE(Display, ChipStatus, kChipStatus);
BENCHMARK_CAPTURE(Display, RawDump, kRaw);
BENCHMARK_CAPTURE(Format, RxFrameTimeStamp, kRxFrameTs);
BENCHMARK_CAPTURE(Format, TxConfirmation, kTxConfirm);
BENCHMARK_CAPTURE(Format, ChipStatus, kChipStatus);
BENCHMARK_CAPTURE(Format, RawDump, kRaw);
BENCHMARK(SnprintfRxFrameTimeStamp);

} // namespace

int main(int argc, char **argv) {
  // The objects' texts go nowhere; the figures go to standard error.
  if (!freopen("/dev/null", "w", stdout))
    return 1;
  OutInit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
