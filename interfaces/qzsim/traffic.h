// The simulated remote node: the QZSIM_TRAFFIC setting.
//
//   QZSIM_TRAFFIC=<rate>[,<identifier>[,std|ext[,<length>]]]
//
// rate        frames per second (1 to 1000000), or "full": a new frame as soon
//             as the bus is free
// identifier  decimal or 0x-prefixed hexadecimal; default 0x100
// std, ext    standard (11-bit, the default) or extended (29-bit) identifier
// length      data length 4 to 8, default 8; data bytes 0-3 carry the node's
//             frame counter (unsigned 32-bit, little-endian, from 0), the
//             rest are 0
//
// Unset or empty: no remote node.
#pragma once
#include <cstdint>
#include <string>

namespace qzsim {

struct TrafficSpec {
  bool enabled = false;
  bool full = false;     // as fast as the bus allows
  uint32_t rate = 0;     // frames per second when not full
  uint32_t id = 0x100;
  bool extended = false;
  uint8_t length = 8;
};

// Parses the setting. Returns an empty text on success, otherwise what is
// wrong with it (short enough for an open answer).
std::string ParseTraffic(const char *text, TrafficSpec &spec);

}  // namespace qzsim
