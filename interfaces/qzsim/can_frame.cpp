#include "interfaces/qzsim/can_frame.h"

namespace qzsim {

uint64_t ArbitrationKey(const CanFrame &frame) {
  // Base identifier, then RTR (standard) or SRR (extended), IDE, the
  // identifier extension and the extended frame's RTR.
  uint64_t rtr = frame.remote ? 1 : 0;
  if (frame.extended)
    return uint64_t(frame.id >> 18) << 21 | 1u << 20 | 1u << 19 |
           uint64_t(frame.id & 0x3FFFF) << 1 | rtr;
  return uint64_t(frame.id & 0x7FF) << 21 | rtr << 20;
}

}  // namespace qzsim
