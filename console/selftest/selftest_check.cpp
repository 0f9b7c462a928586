// The self-test's checks of what arrives (console/selftest/selftest.h): frames,
// confirmations, status events, losses.
#include <cstdio>

#include "console/selftest/selftest.h"
#include "console/selftest/selftest_state.h"
#include "console/tx/transmit.h"
#include "display/frame_text.h"
#include "protocol/frame_bits.h"
#include "protocol/loss_report.h"

namespace {

// The frame in the Linux tools' notation; "nothing" for none.
void FrameText(const CanFrame *frame, char out[FRAME_TEXT_SIZE]) {
  // Writes "nothing" first, so a null frame keeps that text; otherwise FormatFrameText overwrites
  // it.
  snprintf(out, FRAME_TEXT_SIZE, "nothing");
  TextFrame t;
  if (frame != nullptr) {
    TextFrameFromCanFrame(frame, &t);
    FormatFrameText(&t, out);
  }
}

} // namespace

// Fills g_test.difference as "from->to frame k (pattern|load): expected X, what Y". Frame indices
// below SELFTEST_PATTERN_FRAMES are pattern frames. For example, from=0, k=3 gives "0->1 frame 3
// (pattern): expected ..., received ...".
void TestDifference(uint8_t from, uint64_t k, const char *what, const CanFrame *expected,
                    const CanFrame *got) {
  char want[FRAME_TEXT_SIZE], have[FRAME_TEXT_SIZE];
  FrameText(expected, want);
  FrameText(got, have);
  int n = snprintf(g_test.difference, sizeof g_test.difference, "%u->%u frame %llu (%s): ", from,
                   1 - from, (unsigned long long)k,
                   k < SELFTEST_PATTERN_FRAMES ? "pattern" : "load");
  // The tail is appended only when the prefix fit whole, so a truncated prefix never gets text
  // after it.
  if (n > 0 && size_t(n) < sizeof g_test.difference)
    snprintf(g_test.difference + n, sizeof g_test.difference - size_t(n), "expected %s, %s %s",
             want, what, have);
}

namespace {

// Compares id, format, remote flag and length, then only the first FrameDataBytes(&a) data bytes;
// bytes beyond them do not count.
bool Same(const CanFrame &a, const CanFrame &b) {
  if (a.id != b.id || a.extended != b.extended || a.remote != b.remote || a.dlc != b.dlc)
    return false;
  for (unsigned i = 0; i < FrameDataBytes(&a); ++i)
    if (a.data[i] != b.data[i])
      return false;
  return true;
}

// Driver ticks times that channel's resolution, taken from its setup answer or
// DEFAULT_TIME_STAMP_RES_US. For example, a stamp of 1000 at resolution 10 gives 10000 µs.
int64_t StampUs(const uint8_t *object, uint8_t channel) {
  return int64_t(GetU32(object + FRAME_TIME_STAMP)) * g_test.resolutionUs[channel];
}

// Pairs frame k's confirmation and reception once both are there: the
// stamp of one (stampUs) with the other's, kept in otherUs, of which other
// have come so far.
void Delay(uint64_t k, int64_t stampUs, const int64_t *otherUs, uint64_t other, bool received) {
  // Frame k's stamp sits in slot k % DELAY_RING only while fewer than DELAY_RING later ones have
  // overwritten the ring.
  if (k >= other || other - k > DELAY_RING)
    return; // the other side's stamp is still to come, or long forgotten
  int64_t pairUs = otherUs[k % DELAY_RING];
  // Both callers add reception minus confirmation, so the histogram always holds the same sign
  // convention. A missing stamp on either side skips the pair.
  if (pairUs != NO_STAMP && stampUs != NO_STAMP)
    DelayAdd(&g_test.delays, received ? stampUs - pairUs : pairUs - stampUs);
}

// `from` is the sending channel. Frames must arrive as SelftestFrame(from, 0), (from, 1), … with
// none extra and none skipped.
void Received(uint8_t from, const uint8_t *object, bool stamped) {
  TestDirection &d = g_test.dir[from];
  const uint64_t k = d.received;
  CanFrame got;
  DecodeFrame(object, &got);
  // More receptions than frames sent: the other channel heard something this direction never sent.
  if (k >= d.sent) {
    TestDifference(from, k, "received", nullptr, &got);
    TestFail("channel %u received a frame that channel %u did not send", 1 - from, from);
    return;
  }
  CanFrame want;
  SelftestFrame(from, k, &want);
  if (!Same(want, got)) {
    TestDifference(from, k, "received", &want, &got);
    TestFail("frames from channel %u to channel %u: not each once, in order, byte for byte", from,
             1 - from);
    return;
  }
  int64_t now = TxNowUs();
  // The stamp comes from the receiving channel, 1 - from, so that channel's resolution applies.
  int64_t stampUs = stamped ? StampUs(object, static_cast<uint8_t>(1 - from)) : NO_STAMP;
  // Kept so that a confirmation arriving after this reception can be paired with it.
  d.rxUs[k % DELAY_RING] = stampUs;
  Delay(k, stampUs, d.confirmUs, d.confirmed, true);
  // Load frames alone feed the throughput figures: first and last arrival by clock and by stamp,
  // bit totals, and whether any load frame lacked a stamp.
  if (k >= SELFTEST_PATTERN_FRAMES) {
    unsigned bits = CanFrameBits(&got);
    if (d.loadReceived == 0) {
      d.loadFirstUs[LOAD_CLOCK] = now;
      d.loadFirstUs[LOAD_STAMPS] = stampUs;
      d.loadFirstBits = bits;
    }
    d.loadLastUs[LOAD_CLOCK] = now;
    d.loadLastUs[LOAD_STAMPS] = stampUs;
    d.loadUnstamped |= stampUs == NO_STAMP;
    d.loadBits += bits;
    ++d.loadReceived;
  }
  ++d.received;
  // SilenceCheck measures the silence from here, the last frame heard.
  d.heardUs = now;
}

void Confirmed(uint8_t channel, const uint8_t *object, bool stamped) {
  TestDirection &d = g_test.dir[channel];
  CanFrame got;
  DecodeFrame(object, &got);
  CanFrame want;
  SelftestFrame(channel, d.confirmed, &want);
  // A confirmation with none outstanding has no expected frame, so a null is passed and reported
  // as "nothing".
  if (d.confirmed >= d.sent || !Same(want, got)) {
    TestDifference(channel, d.confirmed, "confirmed", d.confirmed < d.sent ? &want : nullptr,
                   &got);
    TestFail("a confirmation on channel %u is not the frame sent", channel);
    return;
  }
  int64_t stampUs = stamped ? StampUs(object, channel) : NO_STAMP;
  d.confirmUs[d.confirmed % DELAY_RING] = stampUs;
  Delay(d.confirmed, stampUs, d.rxUs, d.received, false);
  ++d.confirmed;
  // SilenceCheck counts the confirmation silence from this time.
  d.confirmedUs = TxNowUs();
}

void StatusEvent(const uint8_t *object) {
  uint8_t channel = object[CH_CHANNEL], status = object[CS_STATUS];
  uint8_t error = object[CS_CHIP_ERROR];
  // Status 0 with error 0 is the controller's active, error-free state and passes.
  if (status == 0 && error == 0)
    return;
  // Only the first change's details are kept in the difference text.
  if (++g_test.statusChanges == 1)
    snprintf(g_test.difference, sizeof g_test.difference,
             "channel %u's controller: status 0x%02x%s, error code 0x%02x", channel, status,
             status & CHIP_STATUS_BUS_OFF ? " (bus off)"
             : status & CHIP_STATUS_WARNING ? " (warning)"
                                            : "",
             error);
  TestFail("channel %u's controller status changed", channel);
}

} // namespace

// Returns whether the object is shown. Loss reports are checked before the group filter. Setup
// answers record the time-stamp resolution in any phase, including the start-up before the test
// runs.
bool SelftestObject(const uint8_t *object) {
  uint8_t oid = object[OBJ_OID], channel = object[CH_CHANNEL];
  uint64_t lost;
  if (ReadLossReport(object, &channel, &lost) && TestRunning()) {
    g_test.driverLost += lost;
    TestFail("the driver lost %llu frames of channel %u", (unsigned long long)lost, channel);
    return true;
  }
  if (object[OBJ_GID] != GID_CANL2 || channel >= CHANNEL_COUNT)
    return true;
  if (oid == OID_CANL2_SETUP_ANSWER) {
    uint16_t res = GetU16(object + SA_TIME_STAMP_RES);
    g_test.resolutionUs[channel] = res != 0 ? res : DEFAULT_TIME_STAMP_RES_US;
    return true;
  }
  bool frame = oid == OID_CANL2_RX_FRAME || oid == OID_CANL2_RX_FRAME_TS ||
               oid == OID_CANL2_TX_CONFIRM || oid == OID_CANL2_TX_CONFIRM_TS;
  if (!TestRunning())
    return !(frame && g_test.phase == TEST_DONE);
  switch (oid) {
  case OID_CANL2_RX_FRAME:
  case OID_CANL2_RX_FRAME_TS:
    // A frame received on channel c was sent by 1 - c.
    Received(static_cast<uint8_t>(1 - channel), object, oid == OID_CANL2_RX_FRAME_TS);
    return false;
  case OID_CANL2_TX_CONFIRM:
  case OID_CANL2_TX_CONFIRM_TS:
    Confirmed(channel, object, oid == OID_CANL2_TX_CONFIRM_TS);
    return false;
  case OID_CANL2_CHIP_STATUS:
  case OID_CANL2_CHIP_STATUS_TS:
    StatusEvent(object);
    return true;
  case OID_CANL2_RECEIVER_OVERFLOW:
    ++g_test.overflows;
    TestFail("channel %u's receiver overflowed", channel);
    return true;
  default:
    return true;
  }
}

