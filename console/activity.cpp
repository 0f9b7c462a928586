#include "console/activity.h"

#include "console/batch.h"
#include "console/bus_rate.h"
#include "console/confirm_wait.h"
#include "console/log.h"
#include "console/play.h"
#include "console/selftest.h"
#include "console/send.h"
#include "console/stats.h"
#include "console/transmit.h"
#include "platform/keys.h"
#include "protocol/objects.h"

namespace {

uint32_t Sooner(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Features start when a channel goes from off the bus to on it: a bus-on
// request for a channel that is on the bus already starts nothing.
void BusOn(uint8_t channel) {
  if (TxOnBus(channel))
    return;
  TxSetOnBus(channel, true);
  ConfirmWaitBusOn(channel);
  StatsBusOn(channel);
  SendBusOn(channel);
  PlayBusOn(channel);
}

} // namespace

void ActivitiesRunBegin(const RunConfig *config, ErrorText text) {
  BatchRunBegin();
  TxRunBegin();
  ConfirmWaitRunBegin(config);
  BusRateRunBegin(config);
  StatsRunBegin(config);
  SelftestRunBegin(config);
  SendRunBegin(config, text);
  if (ErrorTextEmpty(text))
    PlayRunBegin(config, text);
  // Last: a run that does not start makes no log file.
  if (ErrorTextEmpty(text))
    LogRunBegin(config, text);
}

void ActivitiesDriverOpened() { LogDriverOpened(); }

void ActivitiesChannelSetUp(const RunConfig *config, uint8_t channel) {
  if (config->channel[channel].specialModes & MODE_AUTO_BUS_ON)
    StatsBusOn(channel);
}

const char *ActivitiesLoopBegin(const RunConfig *config) {
  const char *keys = BatchLoopBegin(config->channelCount);
  if (StatsOn() || SelftestOn()) {
    ErrorText text; // a driver without channel information leaves the clock at 16 MHz
    BusRateAskClocks(text);
  }
  StatsLoopBegin();
  SendLoopBegin();
  PlayLoopBegin();
  SelftestLoopBegin();
  // A channel set up with auto bus-on is on the bus already.
  for (uint8_t c = 0; c < config->channelCount; ++c)
    if (config->channel[c].specialModes & MODE_AUTO_BUS_ON)
      BusOn(c);
  return keys;
}

void ActivitiesBusOn(uint8_t channel, ErrorText) { BusOn(channel); }

void ActivitiesBusOff(uint8_t channel) {
  TxSetOnBus(channel, false);
  StatsBusOff(channel);
  SendBusOff(channel);
  PlayBusOff(channel);
  SelftestBusOff(channel);
}

uint32_t ActivitiesDue(ErrorText) {
  // The self-test first: the frames of a phase it starts go out at once.
  uint32_t test = SelftestDue();
  uint32_t tx = TxDue();
  // After TxDue: the end lines of the frames it wrote.
  uint32_t lines = ConfirmWaitDue();
  return Sooner(Sooner(test, Sooner(tx, lines)),
                Sooner(StatsDue(), Sooner(LogDue(), BatchDue())));
}

bool ActivitiesRunOver() { return BatchOver(); }

bool ActivitiesKeysClosed() { return BatchMode() && KeysEnded(); }

void ActivitiesLoopEnd() {
  ConfirmWaitLoopEnd();
  StatsLoopEnd();
  SendLoopEnd();
  PlayLoopEnd();
  SelftestLoopEnd();
  TxLoopEnd();
}

void ActivitiesRunEnd() {
  PlayRunEnd();
  LogRunEnd();
  SelftestRunEnd();
}

bool ActivitiesNeverPrompt() { return BatchMode(); }

bool ActivitiesEndWithoutPrompt(const ErrorText runText, int *status) {
  return BatchEndWithoutPrompt(runText, status);
}
