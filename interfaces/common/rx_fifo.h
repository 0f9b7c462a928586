// The receive FIFO of a driver library toward the program, with its loss
// accounting.
//
// One bounded FIFO holds every object the program has yet to read. Frames
// (received frames and transmit confirmations) may fill it up to its frame
// limit; the slots above stay free for answers and events. A frame that finds
// no room is dropped and counted, and a receiver-overflow object for its
// channel takes its place in line as soon as there is room again: between
// the last frame before the loss and the first one after it. Frames lost
// before they reached the FIFO (in a kernel's socket queue, in a controller)
// are told with NoteLoss and get their notice the same way. Nothing is lost
// silently, and one notice covers a loss however many frames it took: a
// notice still waiting in line, last for its channel, covers the next loss
// too. Each notice counts the frames it stands for (protocol/objects.h, LEN
// 9), and says when some of them were not counted (a NoteLoss of 0).
//
// Frames are kept in small slots and everything else in full-size ones, two
// rings in the same order: at a full bus the FIFO is written at tens of
// thousands of frames a second, and a ring of full-size slots would cost a
// cache and TLB miss for nearly every one.
#pragma once
#include <cstdint>
#include <vector>

#include "protocol/objects.h"

namespace driver_core {

class RxFifo {
public:
  // size objects in all; frames leave the last `reserve` of them to answers,
  // events and notices.
  RxFifo(unsigned size, unsigned reserve);

  // Empty, no loss pending or counted.
  void Clear();
  unsigned Count() const { return count_; }
  unsigned Frames() const { return frames_; }
  unsigned FrameLimit() const { return frameLimit_; }
  bool Room(unsigned objects) const { return count_ + objects <= size_; }

  // The slot for the next answer or event, counted as filled; the caller has
  // made sure of Room and writes the object into it.
  uint8_t *Append();
  // The slot for the next frame of a channel, or null when the frame is lost
  // (the loss is then counted and on record for a notice). It holds a frame
  // object of either form.
  uint8_t *AppendFrame(unsigned channel);
  // Frames of the channel were lost before they reached the FIFO (0: how
  // many is not known): a notice goes in line now, or as soon as there is
  // room.
  void NoteLoss(unsigned channel, uint64_t frames);

  // Frames of the channel that found the FIFO full since the last reset.
  uint64_t Dropped(unsigned channel) const { return loss_[channel].dropped; }
  void ResetDropped(unsigned channel) { loss_[channel].dropped = 0; }

  // Copies the oldest object into buffer; false when none is waiting.
  bool Pop(uint8_t *buffer);

  // True once after objects became waiting where none were: the moment to
  // signal the program's event.
  bool TakeBecameWaiting();

private:
  static constexpr unsigned FRAME_SLOT_SIZE = 32;
  static_assert(LEN_FRAME_TS <= FRAME_SLOT_SIZE && LEN_FRAME <= FRAME_SLOT_SIZE);
  struct FrameSlot {
    alignas(FRAME_SLOT_SIZE) uint8_t bytes[FRAME_SLOT_SIZE];
  };
  struct Slot {
    ObjectBuffer bytes;
  };
  struct Loss {
    bool pending = false;       // frames lost, notice not yet queued
    uint64_t pendingFrames = 0; // of them, counted
    bool pendingUncounted = false;
    // The notice waiting in line with nothing of the channel queued after
    // it: it counts the next loss too. Null once read, or once a frame of
    // the channel follows it.
    uint8_t *notice = nullptr;
    uint64_t dropped = 0;
  };

  unsigned Wrap(unsigned at) const { return at < size_ ? at : at - size_; }
  uint8_t *Take(bool frame);
  void Lose(Loss &loss, uint64_t frames, bool uncounted);
  void FlushNotices();

  unsigned size_;
  unsigned frameLimit_;
  // Position i of the FIFO is frameSlots_[i] when isFrame_[i], otherwise
  // the next slot of otherSlots_, a ring of its own.
  std::vector<FrameSlot> frameSlots_;
  std::vector<Slot> otherSlots_;
  std::vector<uint8_t> isFrame_;
  unsigned head_ = 0;
  unsigned count_ = 0;
  unsigned otherHead_ = 0;
  unsigned others_ = 0;
  unsigned frames_ = 0;
  bool becameWaiting_ = false;
  Loss loss_[CHANNEL_COUNT];
};

}  // namespace driver_core
