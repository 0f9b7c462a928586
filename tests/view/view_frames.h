// Frames for the view's tests, written as their data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/objects.h"

namespace view_test {

// The length code is the data's length unless given (a remote frame's
// length, or one above 8).
inline CanFrame Frame(uint32_t id, std::vector<uint8_t> data, bool extended = false,
                      bool remote = false, uint8_t dlc = 0xFF) {
  CanFrame f{};
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.dlc = dlc != 0xFF ? dlc : static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.data);
  return f;
}

} // namespace view_test
