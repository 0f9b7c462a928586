/*
 * Parses --filter into one set; while it is on, each frame's CAN id is tested against it.
 */
#include "console/record/filter.h"

#include "console/options.h"
#include "display/frame_filter.h"

namespace {
bool g_on;
FrameFilterSet g_filters;
} // namespace

bool TakeFilterOption(const char *value, char *reason) {
  // A non-null result is taken as a refusal, with reason filled.
  if (ParseFrameFilters(value, &g_filters, reason, OPTION_REASON_SIZE) != nullptr)
    return false;
  g_on = true;
  return true;
}

bool FilterOn() { return g_on; }

bool FilterPasses(const TextFrame *frame) { return !g_on || FramePasses(&g_filters, frame->canId); }
