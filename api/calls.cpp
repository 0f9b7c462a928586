// The calls on an open interface: bus on and off, sending, receiving, and
// the texts.
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api/state.h"
#include "driver/binding.h"
#include "protocol/bit_timing.h"
#include "protocol/frame_check.h"
#include "zoruda2_version.h"

// Checks the channel, writes requests to the driver and hands over received events, keeping a
// failure's reason per thread for zr_last_error. Every driver write holds g_write, and the check
// that the channel is in use takes g_state.lock inside it, keeping the documented lock order.
// zr_send retries while the driver's transmit buffer is full, until its deadline. zr_receive first
// fills the channel's ring from the queue, then waits only when the ring is empty.
static_assert(ZR_EXTENDED == SEND_FLAG_EXTENDED && ZR_REMOTE == SEND_FLAG_REMOTE &&
                  ZR_ERROR_FRAME == SEND_FLAG_ERROR,
              "zr_frame's flags are those of the frame check");

// Held from the channel check through the write, so a close, which also takes it, cannot slip
// between them.
std::mutex g_write;

namespace {

// The pause between tries while the driver's transmit buffer is full.
constexpr uint32_t FIFO_RETRY_MS = 1;

// Per thread, so one thread's failure never overwrites another's reason.
thread_local char t_lastError[LAST_ERROR_SIZE];

// Takes g_state.lock itself, so a caller must not hold it already; sets the last error when false.
bool ChannelUsed(uint8_t channel) {
  std::lock_guard<std::mutex> lock(g_state.lock);
  if (channel < CHANNEL_COUNT && g_state.open && g_state.channel[channel].used)
    return true;
  FormatLastError("channel %u is not in use", channel);
  return false;
}

// A channel request written while the channel is in use.
int ChannelRequest(uint8_t channel, uint8_t (*build)(uint8_t *, uint8_t)) {
  // The check and the write share one hold of g_write, so the channel cannot be closed between
  // them.
  std::lock_guard<std::mutex> writes(g_write);
  if (!ChannelUsed(channel))
    return ZR_ERROR;
  uint8_t request[LEN_CHANNEL_REQUEST];
  build(request, channel);
  ErrorText text;
  if (WriteDriverObject(request, text))
    return ZR_OK;
  SetLastError(text);
  return ZR_ERROR;
}

// Also true once the channel is no longer used, so a waiting zr_receive ends when the channel is
// released.
bool HasEvents(unsigned channel) {
  const ChannelState &c = g_state.channel[channel];
  return c.count > 0 || c.ringLost > 0 || !c.used;
}

} // namespace

void SetLastError(const char *text) { snprintf(t_lastError, sizeof t_lastError, "%s", text); }

void FormatLastError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(t_lastError, sizeof t_lastError, format, args);
  va_end(args);
}

bool WriteRequest(const uint8_t *request) {
  std::lock_guard<std::mutex> writes(g_write);
  ErrorText text;
  if (WriteDriverObject(request, text))
    return true;
  SetLastError(text);
  return false;
}

extern "C" int zr_bus_on(uint8_t channel) { return ChannelRequest(channel, BuildBusOnRequest); }

extern "C" int zr_bus_off(uint8_t channel) { return ChannelRequest(channel, BuildBusOffRequest); }

int CopyOut(const char *text, char *out, size_t size) {
  if (out == nullptr || size == 0) {
    SetLastError("no room for the text: out is NULL or size 0");
    return ZR_ERROR;
  }
  snprintf(out, size, "%s", text);
  return ZR_OK;
}

extern "C" int zr_send(uint8_t channel, const zr_frame *frame, uint32_t timeout_ms) {
  if (frame == nullptr) {
    SetLastError("no frame: frame is NULL");
    return ZR_ERROR;
  }
  // The frame goes as it is or not at all: nothing is cut to fit.
  if (const char *why = SendFrameRefusal(frame->id, frame->flags, frame->dlc)) {
    SetLastError(why);
    return ZR_ERROR;
  }
  CanFrame can{};
  can.id = frame->id;
  can.extended = (frame->flags & ZR_EXTENDED) != 0;
  can.remote = (frame->flags & ZR_REMOTE) != 0;
  can.dlc = frame->dlc;
  memcpy(can.data, frame->data, sizeof can.data);
  uint8_t request[LEN_TRANSMIT];
  BuildFrameRequest(request, channel, &can);
  using Clock = std::chrono::steady_clock;
  // With timeout_ms 0 there is one try, and a full buffer gives ZR_FIFO_FULL at once.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint16_t status;
    ErrorText text;
    {
      // Held only for one try, so other threads may write while this one sleeps.
      std::lock_guard<std::mutex> writes(g_write);
      if (!ChannelUsed(channel))
        return ZR_ERROR;
      status = WriteDriverObjectStatus(request, text);
      if (status == QZ_OK) {
        std::lock_guard<std::mutex> lock(g_state.lock);
        // Counted against the confirmations, which zr_release waits for before bus off.
        ++g_state.channel[channel].sent;
        return ZR_OK;
      }
    }
    // Only a full buffer is retried; any other refusal fails at once.
    if (status != QZERR_WR_BUFFER_FULL) {
      SetLastError(text);
      return ZR_ERROR;
    }
    if (Clock::now() >= end) {
      SetLastError(text);
      return ZR_FIFO_FULL;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(FIFO_RETRY_MS));
  }
}

extern "C" int zr_receive(uint8_t channel, zr_event *events, unsigned max, uint32_t timeout_ms) {
  if (events == nullptr) {
    SetLastError("no room for events: events is NULL");
    return ZR_ERROR;
  }
  std::unique_lock<std::mutex> lock(g_state.lock);
  if (channel >= CHANNEL_COUNT || !g_state.open || !g_state.channel[channel].used) {
    FormatLastError("channel %u is not in use", channel);
    return ZR_ERROR;
  }
  // What is queued first, so that one call hands over as much as it can.
  if (!g_state.pumping && g_state.channel[channel].count < max)
    PumpQueue(channel);
  // Waits only on an empty ring; after a timeout TakeEvents returns 0.
  if (g_state.channel[channel].count == 0)
    WaitFor(lock, channel, HasEvents, timeout_ms);
  // The lock was released during the wait, so a release or close may have come meanwhile.
  if (!g_state.open || !g_state.channel[channel].used) {
    FormatLastError("channel %u is not in use", channel);
    return ZR_ERROR;
  }
  return static_cast<int>(TakeEvents(channel, events, max));
}

extern "C" int zr_event_text(const zr_event *event, char *out, size_t size) {
  if (event == nullptr) {
    SetLastError("no event: event is NULL");
    return ZR_ERROR;
  }
  std::lock_guard<std::mutex> lock(g_state.lock);
  uint32_t number = event->count;
  // Only the last GENERAL_TEXTS texts are kept: with generalCount 40, number 8 is still in slot 8,
  // number 7 is gone, and a number of 40 or more was never given.
  if (event->kind != ZR_GENERAL_ERROR || number >= g_state.generalCount ||
      g_state.generalCount - number > GENERAL_TEXTS)
    return CopyOut("(text no longer kept)", out, size);
  return CopyOut(g_state.generalText[number % GENERAL_TEXTS], out, size);
}

extern "C" int zr_bit_timing(uint32_t bitrate, uint8_t *btr0, uint8_t *btr1) {
  if (btr0 == nullptr || btr1 == nullptr) {
    SetLastError("no room for the registers: btr0 or btr1 is NULL");
    return ZR_ERROR;
  }
  if (BtrFromBitrate(bitrate, btr0, btr1))
    return ZR_OK;
  FormatLastError("an SJA1000 at 16 MHz cannot run at exactly %" PRIu32 " bit/s", bitrate);
  return ZR_ERROR;
}

extern "C" const char *zr_last_error(void) { return t_lastError; }

extern "C" const char *zr_version(void) { return PROGRAM_VERSION; }
