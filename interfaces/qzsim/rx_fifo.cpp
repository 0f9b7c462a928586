/*
 * Keeps two rings in step. The FIFO's order lives in head_, count_ and isFrame_; frames sit in
 * frameSlots_ at the same index, and other objects in otherSlots_ under their own head. Take
 * writes one slot and Pop reads back in the same order, so the two agree. FlushNotices runs on
 * each frame append and each pop, so a pending loss notice is queued as soon as room appears.
 */
#include "interfaces/qzsim/rx_fifo.h"

#include <algorithm>
#include <cstring>

namespace qzsim {

void RxFifo::Clear() {
  head_ = count_ = frames_ = otherHead_ = others_ = 0;
  becameWaiting_ = false;
  for (Loss &loss : loss_)
    loss = Loss();
}

uint8_t *RxFifo::Take(bool frame) {
  // This flag is set only on the step from empty to not empty, so TakeBecameWaiting signals once
  // for each batch rather than once for each object.
  if (count_ == 0)
    becameWaiting_ = true;
  unsigned at = (head_ + count_) % RX_FIFO_SIZE;
  isFrame_[at] = frame;
  ++count_;
  if (frame) {
    ++frames_;
    return frameSlots_[at].bytes;
  }
  return otherSlots_[(otherHead_ + others_++) % RX_FIFO_SIZE].bytes;
}

uint8_t *RxFifo::Append() { return Take(false); }

uint8_t *RxFifo::AppendFrame(unsigned channel) {
  FlushNotices();
  Loss &loss = loss_[channel];
  // While a notice is pending, later frames of this channel are dropped too, so none of them gets
  // ahead of the notice.
  if (loss.pending || frames_ >= RX_FRAME_LIMIT || !Room(1)) {
    // A notice still last in line for this channel covers this loss too.
    if (!loss.announced)
      loss.pending = true;
    return nullptr;
  }
  loss.announced = false;
  return Take(true);
}

void RxFifo::FlushNotices() {
  for (unsigned c = 0; c < CHANNELS; ++c) {
    Loss &loss = loss_[c];
    if (loss.pending && frames_ < RX_FRAME_LIMIT && Room(1)) {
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
    otherHead_ = (otherHead_ + 1) % RX_FIFO_SIZE;
    --others_;
  }
  head_ = (head_ + 1) % RX_FIFO_SIZE;
  --count_;
  FlushNotices();
  return true;
}

bool RxFifo::TakeBecameWaiting() {
  bool became = becameWaiting_;
  becameWaiting_ = false;
  return became;
}

}  // namespace qzsim
