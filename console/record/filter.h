// --filter FILTERS: candump's frame filters (display/frame_filter.h) on the
// frames shown and logged. Controller status events and receiver overflows
// count as the error frames they are in a log (protocol/log_frame.h) and pass
// by the error mask; every other object is shown as without the option.
#pragma once

#include "display/frame_text.h"

bool TakeFilterOption(const char *value, char *reason);

bool FilterOn();

// Whether the frame passes; always true without --filter.
bool FilterPasses(const TextFrame *frame);
