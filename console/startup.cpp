#include "console/startup.h"

#include <chrono>

#include "console/activity.h"
#include "console/drain.h"
#include "console/handle_object.h"
#include "console/print.h"
#include "console/short_form.h"
#include "driver/binding.h"
#include "driver/exchanges.h"
#include "protocol/objects.h"
#include "platform/interrupt.h"
#include "platform/sleep.h"
#include "receive/queue.h"
#include "receive/reader.h"

namespace {

constexpr uint32_t REQUEST_PAUSE_MS = 100;
constexpr uint32_t FINAL_PAUSE_MS = 200;
constexpr unsigned DEVICE_INFO_POLLS = 10;
// A channel information request waits as long as the device information,
// for its answer after at most this many other objects.
constexpr unsigned CHANNEL_INFO_POLLS = DEVICE_INFO_POLLS;
constexpr unsigned CHANNEL_INFO_OTHERS = 16;
// The pauses look at the queue this often, and display it once it holds this
// many objects: a busy bus (channels on the bus at once by auto bus-on) then
// loses nothing, while the few answers of a quiet start-up are all displayed
// by the final drain, after the last write.
constexpr uint32_t PAUSE_STEP_MS = 10;
constexpr uint16_t PAUSE_DRAIN_LEVEL = QUEUE_SLOTS / 4;
constexpr uint32_t DRAIN_BUDGET_MS = 50;

// A pause of the start-up that keeps the queue from filling up. An interrupt
// ends it early.
void Pause(uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!InterruptRequested()) {
    if (QueuedCount() >= PAUSE_DRAIN_LEVEL)
      DrainQueued(DRAIN_BUDGET_MS);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0)
      return;
    SleepMs(left < PAUSE_STEP_MS ? static_cast<uint32_t>(left) : PAUSE_STEP_MS);
  }
}

// Writes one channel request and reports a refusal at once. Returns whether
// the driver took it.
bool WriteRequest(const uint8_t *request, ErrorText text) {
  WriteDriverObject(request, text);
  return !ShowError(text);
}

// The pause after each channel request. Returns whether the sequence goes on.
bool StepPause(const ErrorText text) {
  Pause(REQUEST_PAUSE_MS);
  return ErrorTextEmpty(text) && !InterruptRequested();
}

bool WriteChannelSteps(const RunConfig *config, ErrorText text) {
  uint8_t request[LEN_SETUP];
  for (uint8_t ch = 0; ch < config->channelCount; ++ch) {
    BuildTxFifoSizeRequest(request, ch);
    WriteRequest(request, text);
    if (!StepPause(text))
      return false;
  }
  for (uint8_t ch = 0; ch < config->channelCount; ++ch) {
    const ChannelParams &p = config->channel[ch];
    BuildSetupRequest(request, ch, p.speedCode, p.btr0, p.btr1, p.confReg, p.specialModes);
    if (WriteRequest(request, text))
      ActivitiesChannelSetUp(config, ch);
    if (!StepPause(text))
      return false;
  }
  return true;
}

// An object that came instead of an exchange's answer is reported, and the
// start-up goes on.
void ReportUnexpected(Answer answer, const ObjectBuffer object) {
  if (answer == Answer::Unexpected)
    PrintFormat("not expected object LEN:0x%02x GID:0x%02x OID:0x%02x\n", object[OBJ_LEN],
                object[OBJ_GID], object[OBJ_OID]);
}

// The device information's answer, or whatever object comes first. The
// time-out line is the program's fixed text.
void PollAndHandleObject(unsigned count, ErrorText text) {
  ObjectBuffer object;
  if (PollDriverObject(count, object, text))
    HandleObject(object);
  else
    PrintText("PollAndDisplayQzObject - timeout\n");
}

bool OpenAndIdentify(const RunConfig *config, const char *firmwareCode, ErrorText text) {
  ObjectBuffer answer;
  PrintText("DriverOpen (..Firmware download..)");
  ReportUnexpected(OpenDriver(config->boardNumber, firmwareCode, "", answer, text), answer);
  // A short-form run's features begin later (AskChannels).
  if (!ShortFormGiven())
    ActivitiesDriverOpened();
  PrintText(" ok\n");
  if (!ErrorTextEmpty(text) || InterruptRequested())
    return false;

  PrintText("DriverGetInterfaceInfo\n");
  Answer info = RequestInterfaceInfo(answer, text);
  if (info == Answer::Expected)
    HandleObject(answer);
  ReportUnexpected(info, answer);
  if (!ErrorTextEmpty(text) || InterruptRequested())
    return false;

  PrintText("GlobGetDeviceInfoReq\n");
  RequestDeviceInfo(text);
  ShowError(text);
  // Each read of the poll clears the text: only its last read counts.
  PollAndHandleObject(DEVICE_INFO_POLLS, text);
  ShowError(text);
  return ErrorTextEmpty(text) && !InterruptRequested();
}

// The channel information of a channel, asked as key 1 (2) asks for it and
// read before the reader runs: the objects up to its answer are handled as
// they come. A refused request, a failed read and the time limit leave the
// channel without an answer.
ChannelFound AskChannel(uint8_t channel) {
  ChannelFound found = {CHANNEL_NO_ANSWER, 0};
  PrintFormat("GetChannelInfo channel %1u\n", channel);
  uint8_t request[LEN_CHANNEL_REQUEST];
  BuildChannelInfoRequest(request, channel);
  ErrorText text;
  WriteDriverObject(request, text);
  if (ShowError(text))
    return found;
  for (unsigned other = 0; other <= CHANNEL_INFO_OTHERS && !InterruptRequested(); ++other) {
    ObjectBuffer object;
    if (!PollDriverObject(CHANNEL_INFO_POLLS, object, text)) {
      ShowError(text);
      break;
    }
    HandleObject(object);
    if (object[OBJ_GID] == GID_CANL2 && object[OBJ_OID] == OID_CANL2_CHANNEL_INFO &&
        object[CH_CHANNEL] == channel) {
      found = {CHANNEL_THERE, object[CI_DEF_CONF_REG]};
      break;
    }
    if (object[OBJ_GID] == GID_GLOB && object[OBJ_OID] == OID_GLOB_GENERAL_ERROR) {
      found.answer = CHANNEL_ABSENT;
      break;
    }
  }
  return found;
}

// A short-form run's channels: what the device tells of them, the line that
// says what is set up, and the features' begin. False when the run cannot
// go on (text says why, unless it was an interrupt).
bool AskChannels(RunConfig *config, bool *begun, ErrorText text) {
  ChannelFound found[CHANNEL_COUNT] = {};
  for (uint8_t c = 0; c < ShortFormChannelsToAsk() && !InterruptRequested(); ++c)
    found[c] = AskChannel(c);
  if (InterruptRequested())
    return false;
  if (!ShortFormChannels(found, config, text)) {
    ShowError(text);
    return false;
  }
  char line[200];
  ShortFormLine(config, line, sizeof line);
  PrintText(line);
  ActivitiesRunBegin(config, text);
  ActivitiesDriverOpened();
  *begun = true;
  return ErrorTextEmpty(text);
}

} // namespace

void RunStartUp(RunConfig *config, const char *firmwareCode, bool *begun, ErrorText text) {
  if (InterruptRequested())
    return;
  if (OpenAndIdentify(config, firmwareCode, text) &&
      (!ShortFormGiven() || AskChannels(config, begun, text))) {
    PrintText("QzRdCreateThread\n");
    StartReader(text);
    if (!ShowError(text))
      WriteChannelSteps(config, text);
  }
  if (InterruptRequested())
    return;
  Pause(FINAL_PAUSE_MS);
  // Bounded like the command loop's drains: what arrives meanwhile is shown
  // by the loop.
  DrainQueued(DRAIN_BUDGET_MS);
}
