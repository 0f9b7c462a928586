// A feature's file: the core, tx/ and its own folder are found.
#include "console/feature.h"
#include "console/stats/stats.h"
#include "console/tx/transmit.h"

const Feature *ProbeRow() { return &STATS_FEATURE; }
