#include "console/command_loop.h"

#include "console/activity.h"
#include "console/drain.h"
#include "console/print.h"
#include "console/tx/transmit.h"
#include "driver/binding.h"
#include "driver/exchanges.h"
#include "protocol/objects.h"
#include "platform/interrupt.h"
#include "platform/keys.h"
#include "platform/sleep.h"
#include "receive/queue.h"
#include "receive/reader.h"

namespace {

constexpr uint32_t IDLE_PAUSE_MS = 50;
// One pass displays for at most this long before it looks at the keyboard.
constexpr uint32_t DRAIN_BUDGET_MS = 50;
// Started mode waits for a key or an object; the bound only limits the
// damage of a wake-up that never comes.
constexpr uint32_t STARTED_WAIT_MS = 1000;
// Without keys (a batch run whose input has ended) nothing but the queue
// wakes the loop: it looks for an interrupt this often.
constexpr uint32_t KEYLESS_WAIT_MS = 100;
constexpr int EXTENDED_KEY_OFFSET = 256;

// The program's fixed text, "8/9 =CanSetup0/1" included: those keys have no
// command behind them and fall to the default case, which prints this list.
const char KEY_LIST[] = "Keys: x/ESC=exit              i    =DeviceInfo\n"
                        "      1/2/3=ChannelInfo0/1/2  4/5  =BusOn0/1\n"
                        "      r/t  =BusOff0/1         6/7  =Tx0/1\n"
                        "      8/9  =CanSetup0/1\n";

// The next key, folded to lower case (A to Z only); an extended key is its
// second code plus 256; 0 when no key is waiting.
int NextKey() {
  if (!KeyHit())
    return 0;
  int key = KeyRead();
  if (ActivitiesKeyFirst(key))
    return 0;
  if (key >= 'A' && key <= 'Z')
    key += 'a' - 'A';
  if (key == KEY_FUNCTION || key == KEY_EXTENDED)
    key = KeyRead() + EXTENDED_KEY_OFFSET;
  return key;
}

void SetUpTemplates(uint8_t templates[2][LEN_TRANSMIT]) {
  static const uint8_t id0[4] = {0x00, 0x00, 0x00, 0x00};
  static const uint8_t data0[3] = {0x00, 0x11, 0x12};
  static const uint8_t id1[4] = {0x00, 0x20, 0x00, 0x00};
  static const uint8_t data1[4] = {0x80, 0x21, 0x22, 0x23};
  BuildTransmitRequest(templates[0], 0, 0x02, id0, data0, sizeof data0);
  BuildTransmitRequest(templates[1], 1, 0x03, id1, data1, sizeof data1);
}

uint32_t Shorter(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Started mode: blocks until a key or a received object is there, or for at
// most timeoutMs, and returns at once when either already is.
void WaitForKeyOrObject(uint32_t timeoutMs, bool keys) {
  if (!keys)
    timeoutMs = Shorter(timeoutMs, KEYLESS_WAIT_MS);
  if (ConsumerWaitBegin()) {
    if (keys)
      KeyWait(ConsumerEvent(), timeoutMs);
    else
      EventWait(ConsumerEvent(), timeoutMs);
    ConsumerWaitEnd();
  } else if (ConsumerEvent() == NO_EVENT) {
    // no wake-up from the queue: poll it
    if (keys)
      KeyWait(NO_EVENT, 1);
    else
      SleepMs(1);
  }
}

// Idle mode's pause, cut short when something is due sooner.
void Pause(uint32_t dueMs) {
  uint32_t ms = Shorter(IDLE_PAUSE_MS, dueMs);
  if (ms > 0)
    SleepMs(ms);
}

// The end of the loop: the reader is stopped first, so that what is left in
// the queue is all this run received, and shown before the end line. An
// interrupt cuts the display short: the process is on its way out.
void EndLoop() {
  StopReader();
  DrainQueue();
  ActivitiesLoopEnding();
  PrintText("QzRdEndThread\n");
}

// The run is to end: nothing is written any more.
bool BeginEnding() {
  TxHalt();
  return true;
}

// Returns whether the driver took the request.
bool WriteAndShow(const uint8_t *request, ErrorText text) {
  WriteDriverObject(request, text);
  return !ShowError(text);
}

bool ChannelRequest(uint8_t (*build)(uint8_t *, uint8_t), uint8_t channel, ErrorText text) {
  uint8_t request[LEN_CHANNEL_REQUEST];
  build(request, channel);
  return WriteAndShow(request, text);
}

} // namespace

void RunCommandLoop(const RunConfig *config, ErrorText text) {
  uint8_t templates[2][LEN_TRANSMIT];
  SetUpTemplates(templates);
  bool started = false;
  const char *firstKeys = ActivitiesLoopBegin(config);

  PrintText("----->press '4' to start...\n");
  // Once the run is to end, nothing more is sent, and the loop goes on
  // taking objects until the frames sent have their confirmations (or have
  // waited long enough without them): the counts of what reached the bus are
  // whole. Keys are not read meanwhile.
  bool ending = false;
  for (;;) {
    // A console that is behind looks at the keyboard and goes on at once.
    bool caughtUp = DrainQueued(DRAIN_BUDGET_MS);
    uint32_t due = ActivitiesDue(text);
    bool keys = !ending && !ActivitiesKeysClosed();
    if (caughtUp && *firstKeys == '\0' && due > 0) {
      if (!started)
        Pause(due);
      else
        WaitForKeyOrObject(Shorter(STARTED_WAIT_MS, due), keys);
    }
    if (!ending && (InterruptRequested() || ActivitiesRunOver())) {
      ending = BeginEnding();
      firstKeys = ""; // not pressed any more: the loop waits for objects
    }
    if (ending) {
      if (TxSettled()) {
        EndLoop();
        return;
      }
      continue;
    }
    int key = 0;
    if (*firstKeys != '\0')
      key = *firstKeys++;
    else if (keys && KeyHit() && !ActivitiesKeysClosed()) // the end's Esc stays unread
      key = NextKey();
    switch (key) {
    case 0:
      break;
    case 'x':
    case KEY_ESC:
      ending = BeginEnding();
      if (TxSettled()) {
        EndLoop();
        return;
      }
      break;
    case '1':
    case '2':
    case '3': {
      uint8_t channel = static_cast<uint8_t>(key - '1');
      PrintFormat("GetChannelInfo channel %1u\n", channel);
      ChannelRequest(BuildChannelInfoRequest, channel, text);
      break;
    }
    case '4':
    case '5': {
      if (key == '4')
        started = true;
      uint8_t channel = static_cast<uint8_t>(key - '4');
      PrintFormat("BusOn channel %1u\n", channel);
      if (ChannelRequest(BuildBusOnRequest, channel, text))
        ActivitiesBusOn(channel, text);
      break;
    }
    case '6':
    case '7': {
      uint8_t channel = static_cast<uint8_t>(key - '6');
      PrintFormat("Tx on channel %1u\n", channel);
      ++templates[channel][FRAME_DATA]; // wraps from 255 to 0
      TxWriteNow(templates[channel], text);
      ShowError(text);
      break;
    }
    case 'i':
      RequestDeviceInfo(text);
      ShowError(text);
      break;
    case 'r':
    case 't': {
      if (key == 'r')
        started = false;
      uint8_t channel = key == 'r' ? 0 : 1;
      PrintFormat("BusOff channel %1u\n", channel);
      if (ChannelRequest(BuildBusOffRequest, channel, text))
        ActivitiesBusOff(channel);
      break;
    }
    default:
      // A key of no meaning here may be a feature's.
      if (!ActivitiesKey(key))
        PrintText(KEY_LIST);
      break;
    }
  }
}
