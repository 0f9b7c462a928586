#include "console/startup.h"

#include "display/print.h"
#include "driver/binding.h"
#include "driver/exchanges.h"
#include "driver/objects.h"
#include "platform/sleep.h"
#include "receive/queue.h"
#include "receive/reader.h"

namespace {

constexpr uint32_t REQUEST_PAUSE_MS = 100;
constexpr uint32_t FINAL_PAUSE_MS = 200;
constexpr unsigned DEVICE_INFO_POLLS = 10;

// Writes one channel request, reports a refusal at once, pauses. Returns
// whether the sequence goes on.
bool WriteStep(const uint8_t *request, ErrorText text) {
  WriteObject(request, text);
  ShowError(text);
  SleepMs(REQUEST_PAUSE_MS);
  return ErrorTextEmpty(text);
}

bool WriteChannelSteps(const RunConfig *config, ErrorText text) {
  uint8_t request[LEN_SETUP];
  for (uint8_t ch = 0; ch < config->channelCount; ++ch) {
    BuildTxFifoSizeRequest(request, ch);
    if (!WriteStep(request, text))
      return false;
  }
  for (uint8_t ch = 0; ch < config->channelCount; ++ch) {
    const ChannelParams &p = config->channel[ch];
    BuildSetupRequest(request, ch, p.speedCode, p.btr0, p.btr1, p.confReg, p.specialModes);
    if (!WriteStep(request, text))
      return false;
  }
  return true;
}

bool OpenAndIdentify(const RunConfig *config, const char *firmwareCode, ErrorText text) {
  PrintText("DriverOpen (..Firmware download..)");
  OpenDriver(config->boardNumber, firmwareCode, "", text);
  PrintText(" ok\n");
  if (!ErrorTextEmpty(text))
    return false;

  PrintText("DriverGetInterfaceInfo\n");
  GetInterfaceInfo(text);
  if (!ErrorTextEmpty(text))
    return false;

  PrintText("GlobGetDeviceInfoReq\n");
  RequestDeviceInfo(text);
  ShowError(text);
  // Each read of the poll clears the text: only its last read counts.
  PollAndDisplayQzObject(DEVICE_INFO_POLLS, text);
  ShowError(text);
  return ErrorTextEmpty(text);
}

} // namespace

void RunStartUp(const RunConfig *config, const char *firmwareCode, ErrorText text) {
  if (OpenAndIdentify(config, firmwareCode, text)) {
    PrintText("QzRdCreateThread\n");
    StartReader(text);
    if (!ShowError(text))
      WriteChannelSteps(config, text);
  }
  SleepMs(FINAL_PAUSE_MS);
  DrainQueue();
}
