/*
 * Keeps every object the program has yet to read in one ring of positions. Each position maps to
 * the frame slot at the same index, or to the next slot of a second ring for answers, events and
 * notices, so Pop returns everything in append order. Per-channel losses wait as pending until
 * FlushNotices can queue their notice; AppendFrame and Pop both flush.
 */
#include "interfaces/common/rx_fifo.h"

#include <algorithm>
#include <cstring>

namespace driver_core {

// Both slot vectors get size entries, since any position may hold either kind.
RxFifo::RxFifo(unsigned size, unsigned reserve)
    : size_(size), frameLimit_(size - reserve), frameSlots_(size), otherSlots_(size),
      isFrame_(size) {}

void RxFifo::Clear() {
  head_ = count_ = frames_ = otherHead_ = others_ = 0;
  becameWaiting_ = false;
  for (Loss &loss : loss_)
    loss = Loss();
}

uint8_t *RxFifo::Take(bool frame) {
  if (count_ == 0)
    becameWaiting_ = true;
  // head_ and count_ each stay below size_, so their sum is below twice size_ and the single
  // subtraction in Wrap suffices.
  unsigned at = Wrap(head_ + count_);
  isFrame_[at] = frame;
  ++count_;
  if (frame) {
    ++frames_;
    return frameSlots_[at].bytes;
  }
  return otherSlots_[Wrap(otherHead_ + others_++)].bytes;
}

uint8_t *RxFifo::Append() { return Take(false); }

// A notice still waiting, last in line for its channel, covers the loss
// too: its count grows. Otherwise the loss waits for a notice of its own.
void RxFifo::Lose(Loss &loss, uint64_t frames, bool uncounted) {
  if (loss.notice != nullptr) {
    uint64_t lost = GetU32(loss.notice + RO_LOST) + frames;
    // A notice at 4294967290 that is told of 10 more frames stays at UINT32_MAX and is flagged
    // uncounted.
    if (lost > UINT32_MAX) {
      lost = UINT32_MAX;
      uncounted = true;
    }
    PutU32(loss.notice + RO_LOST, uint32_t(lost));
    if (uncounted)
      loss.notice[RO_FLAGS] |= RO_FLAG_UNCOUNTED;
    return;
  }
  loss.pending = true;
  loss.pendingFrames += frames;
  loss.pendingUncounted = loss.pendingUncounted || uncounted;
}

uint8_t *RxFifo::AppendFrame(unsigned channel) {
  FlushNotices();
  Loss &loss = loss_[channel];
  // While a notice is pending, this channel's frames are also dropped, so none can overtake the
  // notice.
  if (loss.pending || frames_ >= frameLimit_ || !Room(1)) {
    ++loss.dropped;
    Lose(loss, 1, false);
    return nullptr;
  }
  // A frame now follows the channel's notice, so any later loss needs a new notice.
  loss.notice = nullptr;
  return Take(true);
}

void RxFifo::NoteLoss(unsigned channel, uint64_t frames) {
  Lose(loss_[channel], frames, frames == 0);
  FlushNotices();
}

void RxFifo::FlushNotices() {
  static_assert(CHANNEL_COUNT == 2);
  if (!loss_[0].pending && !loss_[1].pending)  // as good as always: one look per frame
    return;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    Loss &loss = loss_[c];
    // A notice is queued only under the same frame limit as frames.
    if (loss.pending && frames_ < frameLimit_ && Room(1)) {
      bool whole = loss.pendingFrames <= UINT32_MAX;
      loss.notice = Append();
      BuildCountedOverflow(loss.notice, uint8_t(c),
                           whole ? uint32_t(loss.pendingFrames) : UINT32_MAX,
                           loss.pendingUncounted || !whole);
      loss.pending = false;
      loss.pendingFrames = 0;
      loss.pendingUncounted = false;
    }
  }
}

bool RxFifo::Pop(uint8_t *buffer) {
  if (count_ == 0)
    return false;
  if (isFrame_[head_]) {
    const uint8_t *bytes = frameSlots_[head_].bytes;
    // The copy is clamped to the 32-byte frame slot.
    std::memcpy(buffer, bytes, std::min<unsigned>(bytes[OBJ_LEN], FRAME_SLOT_SIZE));
    --frames_;
  } else {
    uint8_t *bytes = otherSlots_[otherHead_].bytes;
    std::memcpy(buffer, bytes, bytes[OBJ_LEN]);
    for (Loss &loss : loss_)
      if (loss.notice == bytes)
        loss.notice = nullptr; // read: a later loss needs a notice of its own
    otherHead_ = Wrap(otherHead_ + 1);
    --others_;
  }
  head_ = Wrap(head_ + 1);
  --count_;
  // The freed position may let a pending notice in.
  FlushNotices();
  return true;
}

bool RxFifo::TakeBecameWaiting() {
  bool became = becameWaiting_;
  becameWaiting_ = false;
  return became;
}

}  // namespace driver_core
