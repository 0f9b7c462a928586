#include "interfaces/common/rx_fifo.h"

#include <algorithm>
#include <cstring>

namespace driver_core {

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

uint8_t *RxFifo::AppendFrame(unsigned channel) {
  FlushNotices();
  Loss &loss = loss_[channel];
  if (loss.pending || frames_ >= frameLimit_ || !Room(1)) {
    ++loss.dropped;
    // A notice still last in line for this channel covers this loss too.
    if (!loss.announced)
      loss.pending = true;
    return nullptr;
  }
  loss.announced = false;
  return Take(true);
}

void RxFifo::NoteLoss(unsigned channel) {
  if (!loss_[channel].announced)
    loss_[channel].pending = true;
  FlushNotices();
}

void RxFifo::FlushNotices() {
  static_assert(CHANNEL_COUNT == 2);
  if (!loss_[0].pending && !loss_[1].pending)  // as good as always: one look per frame
    return;
  for (unsigned c = 0; c < CHANNEL_COUNT; ++c) {
    Loss &loss = loss_[c];
    if (loss.pending && frames_ < frameLimit_ && Room(1)) {
      BuildReceiverOverflow(Append(), uint8_t(c));
      loss.pending = false;
      loss.announced = true;
    }
  }
}

bool RxFifo::Pop(uint8_t *buffer) {
  if (count_ == 0)
    return false;
  if (isFrame_[head_]) {
    const uint8_t *bytes = frameSlots_[head_].bytes;
    std::memcpy(buffer, bytes, std::min<unsigned>(bytes[OBJ_LEN], FRAME_SLOT_SIZE));
    --frames_;
  } else {
    const uint8_t *bytes = otherSlots_[otherHead_].bytes;
    std::memcpy(buffer, bytes, bytes[OBJ_LEN]);
    otherHead_ = Wrap(otherHead_ + 1);
    --others_;
  }
  head_ = Wrap(head_ + 1);
  --count_;
  FlushNotices();
  return true;
}

bool RxFifo::TakeBecameWaiting() {
  bool became = becameWaiting_;
  becameWaiting_ = false;
  return became;
}

}  // namespace driver_core
