// A core file other than the feature table that names a feature: it must
// not compile.
#include "console/activity.h"
#include "console/stats/stats.h"
