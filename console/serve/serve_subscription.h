// A BCM mode client's subscription to one identifier: which of its frames
// the client gets, and how often. "subscribe" takes every frame of the
// identifier; "filter" only one whose data under the masks, or whose
// length, differs from the frame received before it (the first frame always
// passes). With a throttle interval at most one frame is given per interval:
// one that passes sooner waits, a newer one taking its place, until the
// interval since the last frame given has passed, and is given then. Pure
// functions; the clock is the caller's, in microseconds.
#pragma once
#include <cstdint>

#include "console/serve/serve_codec.h"
#include "protocol/log_frame.h"

struct ServeSubscription {
  uint32_t id;
  bool extended;
  bool content; // filter: the content rule applies
  uint8_t mask[8];
  int64_t throttleUs; // 0: none
  // The last frame received, for the content rule.
  bool seen;
  uint8_t lastLen;
  uint8_t last[8];
  // The last frame given, for the throttle.
  bool given;
  int64_t givenAtUs;
  // A frame waiting for the throttle.
  bool held;
  TextFrame heldFrame;
  int64_t heldSec;
  uint32_t heldUsec;
};

// A subscription from a subscribe or filter command, with nothing received.
void ServeSubscriptionSet(ServeSubscription *s, const ServeCommand *command);

// Whether the frame is of the subscription's identifier (a data frame).
bool ServeSubscriptionMatches(const ServeSubscription *s, const TextFrame *frame);

enum ServeOffer { SERVE_OFFER_GIVE, SERVE_OFFER_HELD, SERVE_OFFER_SKIP };

// A frame of the identifier received at nowUs: given now, held for the
// throttle, or passed over by the content rule.
ServeOffer ServeSubscriptionOffer(ServeSubscription *s, const TextFrame *frame, int64_t sec,
                                  uint32_t usec, int64_t nowUs);

// When the held frame is due; INT64_MAX when none is held.
int64_t ServeSubscriptionDueUs(const ServeSubscription *s);

// The held frame, when it is due at nowUs (it counts as given then).
bool ServeSubscriptionTakeDue(ServeSubscription *s, int64_t nowUs, TextFrame *frame, int64_t *sec,
                              uint32_t *usec);
