#include "console/tx/bus_rate.h"

#include "console/feature.h"
#include "console/print.h"
#include "driver/binding.h"
#include "protocol/bit_timing.h"
#include "protocol/objects.h"

namespace {

constexpr uint32_t MAX_CLOCK_KHZ = 1000000; // 1 GHz

uint8_t g_channels;
uint8_t g_btr[CHANNEL_COUNT][2];
uint32_t g_clockKhz[CHANNEL_COUNT]; // 0: not given

} // namespace

void BusRateRunBegin(const RunConfig *config) {
  g_channels = config->channelCount;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    g_btr[c][0] = config->channel[c].btr0;
    g_btr[c][1] = config->channel[c].btr1;
    g_clockKhz[c] = 0;
  }
}

void BusRateAskClocks(ErrorText text) {
  for (uint8_t c = 0; c < g_channels && c < CHANNEL_COUNT; ++c) {
    PrintFormat("GetChannelInfo channel %1u\n", c);
    uint8_t request[LEN_CHANNEL_REQUEST];
    BuildChannelInfoRequest(request, c);
    WriteDriverObject(request, text);
    ShowError(text);
  }
}

void BusRateObject(const uint8_t *object) {
  if (object[OBJ_GID] == GID_CANL2 && object[OBJ_OID] == OID_CANL2_CHANNEL_INFO &&
      object[CH_CHANNEL] < CHANNEL_COUNT) {
    uint32_t khz = GetU32(object + CI_DEF_CHIP_CLOCK);
    // A clock beyond what a controller has is no clock (and would not fit in Hz).
    g_clockKhz[object[CH_CHANNEL]] = khz <= MAX_CLOCK_KHZ ? khz : 0;
  }
}

ChannelRate RateOf(uint8_t channel) {
  ChannelRate r{};
  if (channel >= CHANNEL_COUNT)
    return r;
  r.btr0 = g_btr[channel][0];
  r.btr1 = g_btr[channel][1];
  r.clockGiven = g_clockKhz[channel] != 0;
  r.clockKhz = r.clockGiven ? g_clockKhz[channel] : SJA1000_CLOCK_HZ / 1000;
  r.bitrate = DecodeBtr(r.btr0, r.btr1, r.clockKhz * 1000).bitrate;
  return r;
}

namespace {

void RunBegin(const RunConfig *config, ErrorText) { BusRateRunBegin(config); }

// Before any figures: the channels' clocks, for the features that measure
// the bus.
void LoopBegin() {
  if (FeaturesAny(&Feature::measuresBus)) {
    ErrorText text; // a driver without channel information leaves the clock at 16 MHz
    BusRateAskClocks(text);
  }
}

bool Object(FeatureObject *view) {
  BusRateObject(view->object);
  return true;
}

} // namespace

const Feature BUS_RATE_FEATURE = {
    .name = "bus-rate",
    .runBegin = RunBegin,
    .loopBegin = LoopBegin,
    .object = Object,
};
