#include "interfaces/qzsim/rx_fifo.h"

#include <cstring>

namespace qzsim {

void RxFifo::Clear() {
  head_ = count_ = frames_ = 0;
  becameWaiting_ = false;
  for (Loss &loss : loss_)
    loss = Loss();
}

uint8_t *RxFifo::Take(bool frame) {
  if (count_ == 0)
    becameWaiting_ = true;
  Slot &slot = slots_[(head_ + count_) % RX_FIFO_SIZE];
  slot.frame = frame;
  ++count_;
  if (frame)
    ++frames_;
  return slot.bytes;
}

uint8_t *RxFifo::Append() { return Take(false); }

uint8_t *RxFifo::AppendFrame(unsigned channel) {
  FlushNotices();
  Loss &loss = loss_[channel];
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
  Slot &slot = slots_[head_];
  std::memcpy(buffer, slot.bytes, slot.bytes[OBJ_LEN]);
  head_ = (head_ + 1) % RX_FIFO_SIZE;
  --count_;
  if (slot.frame)
    --frames_;
  FlushNotices();
  return true;
}

bool RxFifo::TakeBecameWaiting() {
  bool became = becameWaiting_;
  becameWaiting_ = false;
  return became;
}

}  // namespace qzsim
