// Stopping a feature's stream of the scheduler, the one way every feature
// does it.
#pragma once
#include "console/tx/transmit.h"

// Stops the stream *stream holds and forgets it (TX_NO_STREAM). True when it
// was running: its source ended it, not the stream's own end.
inline bool TxStreamEnd(int *stream) {
  bool running = TxStreamRunning(*stream);
  TxStreamStop(*stream);
  *stream = TX_NO_STREAM;
  return running;
}
