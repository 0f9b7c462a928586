// A server of the socketcand protocol for clients under test: the server
// core on 127.0.0.1 (a port the system picks, or the one given), buses
// "can0" and "can1", fed on can0 with counter frames at a steady rate, and
// the clients' commands printed instead of sent.
//
//   serve_peer RATE SECONDS [PORT]
//
// Prints "port N" once it listens. Frame i carries i in four bytes, least
// significant first, and goes out with identifier 100 (even i) or the
// extended 1ABCDEF0 (odd i), time-stamped with the wall clock. Each command
// that acts on the bus prints one line: "send 0 123#0102" (cansend's
// notation), "start 0 123#01 100000", "update 123#02", "stop". Ends after
// SECONDS.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/serve/serve.h"
#include "console/tx/transmit.h"
#include "display/frame_text.h"
#include "platform/event.h"
#include "receive/queue.h"

namespace {

void PrintFrame(const char *what, int channel, const CanFrame *frame, uint32_t periodUs) {
  TextFrame text;
  TextFrameFromCanFrame(frame, &text);
  char notation[FRAME_TEXT_SIZE];
  FormatFrameText(&text, notation);
  if (channel < 0)
    printf("%s %s\n", what, notation);
  else if (periodUs == 0)
    printf("%s %d %s\n", what, channel, notation);
  else
    printf("%s %d %s %u\n", what, channel, notation, periodUs);
  fflush(stdout);
}

const char *Send(uint8_t channel, const CanFrame *frame) {
  PrintFrame("send", channel, frame, 0);
  return nullptr;
}

int g_jobs;

const char *Start(uint8_t channel, const CanFrame *frame, uint32_t periodUs, int *job) {
  PrintFrame("start", channel, frame, periodUs);
  *job = g_jobs++;
  return nullptr;
}

const char *Update(int, const CanFrame *frame) {
  PrintFrame("update", -1, frame, 0);
  return nullptr;
}

void Stop(int) {
  printf("stop\n");
  fflush(stdout);
}

const ServeActions ACTIONS = {Send, Start, Update, Stop};

void Feed(uint32_t i) {
  TextFrame frame{};
  frame.canId = i % 2 == 0 ? 0x100 : (0x1ABCDEF0 | CANID_EFF_FLAG);
  frame.len = 4;
  for (int b = 0; b < 4; ++b)
    frame.data[b] = static_cast<uint8_t>(i >> (8 * b));
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  ServeFrame(0, &frame, us / 1000000, static_cast<uint32_t>(us % 1000000));
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: serve_peer RATE SECONDS [PORT]\n");
    return 2;
  }
  double rate = atof(argv[1]);
  int64_t seconds = atoll(argv[2]);
  QueueEventsInit();
  ServeConfig config;
  config.port = argc > 3 ? static_cast<uint16_t>(atoi(argv[3])) : 0;
  strcpy(config.buses.names[0], "can0");
  strcpy(config.buses.names[1], "can1");
  config.buses.count = 2;
  char reason[SOCKET_REASON_SIZE];
  if (!ServeStart(&config, reason)) {
    fprintf(stderr, "serve_peer: %s\n", reason);
    return 1;
  }
  printf("port %u\n", ServePort());
  fflush(stdout);
  int64_t start = TxNowUs();
  int64_t period = rate > 0 ? static_cast<int64_t>(1e6 / rate) : INT64_MAX;
  int64_t next = start;
  uint32_t i = 0;
  for (int64_t now = start; now - start < seconds * 1000000; now = TxNowUs()) {
    for (; rate > 0 && next <= now; next += period)
      Feed(i++);
    int64_t due = ServePoll(&ACTIONS);
    int64_t wait = rate > 0 ? next - now : 10000;
    if (due < wait)
      wait = due;
    EventWait(ConsumerEvent(), wait > 0 ? static_cast<uint32_t>((wait + 999) / 1000) : 0);
  }
  ServeStop(&ACTIONS);
  return 0;
}
