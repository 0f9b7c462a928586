// A feature's file that reaches for another feature: it must not compile.
#include "console/play/play.h"
#include "console/stats/stats.h"
