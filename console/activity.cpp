/*
 * Fans each fixed point of a run out to the feature table's rows, from index 0 until FeatureRow
 * gives null, calling only the hooks a row has set. Key, key-first and end-without-prompt stop at
 * the first row that answers true. The due times are merged into one wait for the loop, and the
 * transmit scheduler's loop end runs after every row's.
 */
#include "console/activity.h"

#include "console/tx/transmit.h"
#include "protocol/objects.h"

namespace {

// Every row's hook without arguments, in order.
void EachRow(void (*Feature::*hook)()) {
  // A member pointer lets one walk serve every hook that takes no arguments.
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->*hook != nullptr)
      (row->*hook)();
}

// Features start when a channel goes from off the bus to on it: a bus-on
// request for a channel that is on the bus already starts nothing.
void BusOn(uint8_t channel) {
  if (TxOnBus(channel))
    return;
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->busOn != nullptr)
      row->busOn(channel);
}

} // namespace

void ActivitiesRunBegin(const RunConfig *config, ErrorText text) {
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->runBegin != nullptr)
      row->runBegin(config, text);
}

void ActivitiesDriverOpened() { EachRow(&Feature::driverOpened); }

void ActivitiesChannelSetUp(const RunConfig *config, uint8_t channel) {
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->channelSetUp != nullptr)
      row->channelSetUp(config, channel);
}

const char *ActivitiesLoopBegin(const RunConfig *config) {
  EachRow(&Feature::loopBegin);
  const char *keys = "";
  // Every row's firstKeys runs even after keys are found, because a row may start something there
  // (the batch row starts its clock); the first non-empty string is kept.
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i) {
    const char *more = row->firstKeys != nullptr ? row->firstKeys(config) : nullptr;
    if (*keys == '\0' && more != nullptr)
      keys = more;
  }
  // A channel set up with auto bus-on is on the bus already.
  for (uint8_t c = 0; c < config->channelCount; ++c)
    if (config->channel[c].specialModes & MODE_AUTO_BUS_ON)
      BusOn(c);
  return keys;
}

void ActivitiesBusOn(uint8_t channel, ErrorText) { BusOn(channel); }

void ActivitiesBusOff(uint8_t channel) {
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->busOff != nullptr)
      row->busOff(channel);
}

uint32_t ActivitiesDue(ErrorText text) {
  int64_t soonest = FEATURE_NOTHING_DUE_US;
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i) {
    int64_t due = row->dueUs != nullptr ? row->dueUs(text) : FEATURE_NOTHING_DUE_US;
    if (due < soonest)
      soonest = due;
  }
  if (soonest == FEATURE_NOTHING_DUE_US)
    return ACTIVITY_NOTHING_DUE;
  // A due time already past means the loop does not wait.
  if (soonest <= 0)
    return 0;
  // Rounded up so the loop never wakes early, so 1500 us gives 2 ms. The result is capped one
  // below ACTIVITY_NOTHING_DUE so that a long wait never reads as nothing due.
  int64_t ms = (soonest + 999) / 1000;
  return ms >= int64_t(ACTIVITY_NOTHING_DUE) ? ACTIVITY_NOTHING_DUE - 1 : uint32_t(ms);
}

bool ActivitiesKey(int key) {
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->key != nullptr && row->key(key))
      return true;
  return false;
}

bool ActivitiesKeyFirst(int code) {
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->keyFirst != nullptr && row->keyFirst(code))
      return true;
  return false;
}

bool ActivitiesRunOver() { return FeaturesAny(&Feature::runOver); }

bool ActivitiesKeysClosed() { return FeaturesAny(&Feature::keysClosed); }

void ActivitiesLoopEnding() { EachRow(&Feature::loopEnding); }

void ActivitiesLoopEnd() {
  EachRow(&Feature::loopEnd);
  // The scheduler last: whatever stream a feature left is stopped.
  TxLoopEnd();
}

void ActivitiesRunEnd() {
  // Every row's runEnd finishes before the first summary hook runs.
  EachRow(&Feature::runEnd);
  EachRow(&Feature::summary);
}

bool ActivitiesNeverPrompt() { return FeaturesAny(&Feature::neverPrompt); }

bool ActivitiesEndWithoutPrompt(const ErrorText runText, int *status) {
  // The failure flag is gathered once over all rows and passed to each; the first row that answers
  // true sets the status.
  bool failed = FeaturesAny(&Feature::failed);
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    if (row->endWithoutPrompt != nullptr && row->endWithoutPrompt(runText, failed, status))
      return true;
  return false;
}
