#include "console/activity.h"

#include "console/batch.h"
#include "console/log.h"
#include "platform/keys.h"

namespace {

uint32_t Sooner(uint32_t a, uint32_t b) { return a < b ? a : b; }

} // namespace

void ActivitiesRunBegin(const RunConfig *config, ErrorText text) {
  BatchRunBegin();
  LogRunBegin(config, text);
}

void ActivitiesDriverOpened() { LogDriverOpened(); }

const char *ActivitiesLoopBegin(const RunConfig *config) {
  return BatchLoopBegin(config->channelCount);
}

void ActivitiesBusOn(uint8_t, ErrorText) {}

void ActivitiesBusOff(uint8_t) {}

uint32_t ActivitiesDue(ErrorText) { return Sooner(LogDue(), BatchDue()); }

bool ActivitiesRunOver() { return BatchOver(); }

bool ActivitiesKeysClosed() { return BatchMode() && KeysEnded(); }

void ActivitiesLoopEnd() {}

void ActivitiesRunEnd() { LogRunEnd(); }

bool ActivitiesEndWithoutPrompt(const ErrorText runText, int *status) {
  return BatchEndWithoutPrompt(runText, status);
}
