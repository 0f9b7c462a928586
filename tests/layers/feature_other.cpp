// A feature's file that reaches for another feature: it must not compile.
#include "console/stats/stats.h"
#include "console/play/play.h"
