// The scheduler's row of the feature table: it follows the bus, writes what
// is due, and holds a batch run for the streams that asked it to.
#include "console/tx/transmit.h"

namespace {

void RunBegin(const RunConfig *, ErrorText) { TxRunBegin(); }

void BusOn(uint8_t channel) { TxSetOnBus(channel, true); }

void BusOff(uint8_t channel) { TxSetOnBus(channel, false); }

int64_t DueUs(ErrorText) { return DueMsToUs(TxDue()); }

} // namespace

const Feature TX_FEATURE = {
    .name = "tx",
    .runBegin = RunBegin,
    .busOn = BusOn,
    .busOff = BusOff,
    .dueUs = DueUs,
    .holds = TxHolds,
    .failed = TxFailed,
};
