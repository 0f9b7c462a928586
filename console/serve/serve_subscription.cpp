/*
 * Keeps one subscription's state from frame to frame. ServeSubscriptionSet clears it from a
 * command, and ServeSubscriptionMatches picks the frames of its identifier. Each such frame goes
 * to ServeSubscriptionOffer, which applies the content rule first and then the throttle. A frame
 * the throttle holds goes out through ServeSubscriptionTakeDue once the time from
 * ServeSubscriptionDueUs has come, so the caller polls that time.
 */
#include "console/serve/serve_subscription.h"

#include <cstring>

void ServeSubscriptionSet(ServeSubscription *s, const ServeCommand *command) {
  *s = ServeSubscription{};
  s->id = command->frame.id;
  s->extended = command->frame.extended;
  s->content = command->action == SERVE_ACT_FILTER;
  // Mask bytes past maskLength stay zero from the reset above, so those data bytes never count as
  // changed.
  memcpy(s->mask, command->mask, command->maskLength > 8 ? 8 : command->maskLength);
  s->throttleUs = command->periodUs;
}

bool ServeSubscriptionMatches(const ServeSubscription *s, const TextFrame *frame) {
  if (frame->canId & (CANID_ERR_FLAG | CANID_RTR_FLAG))
    return false;
  bool extended = (frame->canId & CANID_EFF_FLAG) != 0;
  uint32_t id = frame->canId & (extended ? CANID_EFF_MASK : CANID_SFF_MASK);
  return extended == s->extended && id == s->id;
}

ServeOffer ServeSubscriptionOffer(ServeSubscription *s, const TextFrame *frame, int64_t sec,
                                  uint32_t usec, int64_t nowUs) {
  if (s->content) {
    uint8_t len = frame->len > 8 ? 8 : frame->len;
    uint8_t data[8] = {};
    memcpy(data, frame->data, len);
    bool changed = !s->seen || len != s->lastLen;
    for (int i = 0; i < 8 && !changed; ++i)
      changed = ((data[i] ^ s->last[i]) & s->mask[i]) != 0;
    // The frame is recorded even when it is skipped, so each frame is compared with the one just
    // before it.
    s->seen = true;
    s->lastLen = len;
    memcpy(s->last, data, sizeof data);
    if (!changed)
      return SERVE_OFFER_SKIP;
  }
  // While a frame is held, newer frames only replace it, even after the interval has passed;
  // ServeSubscriptionTakeDue gives it.
  if (s->throttleUs == 0 || (!s->held && (!s->given || nowUs - s->givenAtUs >= s->throttleUs))) {
    s->given = true;
    s->givenAtUs = nowUs;
    return SERVE_OFFER_GIVE;
  }
  s->held = true;
  s->heldFrame = *frame;
  s->heldSec = sec;
  s->heldUsec = usec;
  return SERVE_OFFER_HELD;
}

int64_t ServeSubscriptionDueUs(const ServeSubscription *s) {
  return s->held ? s->givenAtUs + s->throttleUs : INT64_MAX;
}

bool ServeSubscriptionTakeDue(ServeSubscription *s, int64_t nowUs, TextFrame *frame, int64_t *sec,
                              uint32_t *usec) {
  if (!s->held || nowUs < ServeSubscriptionDueUs(s))
    return false;
  *frame = s->heldFrame;
  *sec = s->heldSec;
  *usec = s->heldUsec;
  s->held = false;
  // The interval restarts when the frame is taken, not at its due time: a take at 120000 with
  // throttle 100000 makes the next due time 220000.
  s->givenAtUs = nowUs;
  return true;
}
