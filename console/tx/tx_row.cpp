// The scheduler's row of the feature table: it follows the bus and the
// confirmations, writes what is due, and holds a batch run for the streams
// that asked it to.
#include "console/tx/transmit.h"

namespace {

void RunBegin(const RunConfig *config, ErrorText) {
  TxRunBegin();
  for (uint8_t c = 0; c < config->channelCount && c < CHANNEL_COUNT; ++c)
    TxSetConfirming(c, (config->channel[c].specialModes & MODE_TX_CONFIRMATION) != 0);
}

void BusOn(uint8_t channel) {
  TxBusOn(channel);
  TxSetOnBus(channel, true);
}

bool Object(FeatureObject *view) {
  TxObject(view->object);
  return true;
}

void BusOff(uint8_t channel) { TxSetOnBus(channel, false); }

int64_t DueUs(ErrorText) { return DueMsToUs(TxDue()); }

} // namespace

const Feature TX_FEATURE = {
    .name = "tx",
    .runBegin = RunBegin,
    .busOn = BusOn,
    .busOff = BusOff,
    .object = Object,
    .dueUs = DueUs,
    .holds = TxHolds,
    .failed = TxFailed,
};
