// qzsim's receive FIFO toward the program, with its loss accounting.
//
// One bounded FIFO holds every object the program has yet to read. Frames
// (received frames and transmit confirmations) may fill it up to
// RX_FRAME_LIMIT; the slots above stay free for answers and events. A frame
// that finds no room is dropped, and a receiver-overflow object for its
// channel takes its place in line as soon as there is room again: between
// the last frame before the loss and the first one after it. Nothing is lost
// silently, and one notice covers a loss however many frames it took.
//
// Frames are kept in small slots and everything else in full-size ones, two
// rings in the same order: at a full bus the FIFO is written at tens of
// thousands of frames a second, and a ring of full-size slots would cost a
// cache and TLB miss for nearly every one.
#pragma once
#include <cstdint>
#include <vector>

#include "protocol/objects.h"
#include "interfaces/qzsim/can_frame.h"

namespace qzsim {

// About 700 ms of back-to-back frames on both channels of a 1 Mbit/s bus,
// as deep as an adapter's driver queue on a desktop system is: the program
// may stall for a moment while its output is written (a disk busy with
// writeback, a slow terminal), and its reader then catches up, since it
// waits for room in its own queue rather than dropping.
constexpr unsigned RX_FIFO_SIZE = 16384;
constexpr unsigned RX_RESERVE = 64;
constexpr unsigned RX_FRAME_LIMIT = RX_FIFO_SIZE - RX_RESERVE;

class RxFifo {
public:
  RxFifo() : frameSlots_(RX_FIFO_SIZE), otherSlots_(RX_FIFO_SIZE), isFrame_(RX_FIFO_SIZE) {}

  // Empty, no loss pending.
  void Clear();
  unsigned Count() const { return count_; }
  bool Room(unsigned objects) const { return count_ + objects <= RX_FIFO_SIZE; }

  // The slot for the next answer or event, counted as filled; the caller has
  // made sure of Room and writes the object into it.
  uint8_t *Append();
  // The slot for the next frame of a channel, or null when the frame is lost
  // (the loss is then on record for a notice). It holds FRAME_SLOT_SIZE
  // bytes, a frame object of either form.
  uint8_t *AppendFrame(unsigned channel);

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
    bool pending = false;    // frames lost, notice not yet queued
    bool announced = false;  // the last object queued for it is a notice
  };

  uint8_t *Take(bool frame);
  void FlushNotices();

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
  Loss loss_[CHANNELS];
};

}  // namespace qzsim
