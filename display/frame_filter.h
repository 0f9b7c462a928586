// Frame filters as candump takes them after an interface name
// ("can0,123:7FF,#FF"), with the meaning the kernel's CAN_RAW_FILTER and
// CAN_RAW_ERR_FILTER give them:
//
//   <id>:<mask>   a frame passes when frame_id & mask == id & mask
//   <id>~<mask>   a frame passes when frame_id & mask != id & mask
//   #<err mask>   error frames pass whose class bits meet the mask
//   j or J        the id filters are joined: a frame must pass every one
//
// Filters are separated by commas. Numbers are hexadecimal as candump reads
// them (its sscanf "%x"). Identifiers and masks carry SocketCAN's flag bits
// (display/frame_text.h): an id of eight characters gets CANID_EFF_FLAG, and
// masks may hold CANID_EFF_FLAG and CANID_RTR_FLAG; an id with bit 29 set
// (the kernel's CAN_INV_FILTER) is inverted whatever its separator. Without
// an id filter every data frame passes ("0:0"); without an error mask no
// error frame does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/frame_text.h"

// The most id filters a filter text may hold.
constexpr unsigned MAX_FRAME_FILTERS = 32;

struct FrameFilter {
  uint32_t id;   // id & mask, flags included
  uint32_t mask; // as the kernel keeps it
  bool inverted;
};

struct FrameFilterSet {
  FrameFilter filter[MAX_FRAME_FILTERS];
  unsigned count;     // at least 1: "0:0" when the text had no id filter
  uint32_t errorMask; // error classes that pass; 0: no error frame
  bool join;
};

// Reads a filter text. Null on success; otherwise the reason, written into
// reason (reasonSize bytes), for a text candump refuses or one with more than
// MAX_FRAME_FILTERS id filters.
const char *ParseFrameFilters(const char *text, FrameFilterSet *set, char *reason,
                              size_t reasonSize);

// Whether a frame with this identifier (flags included) passes the filters.
bool FramePasses(const FrameFilterSet *set, uint32_t canId);
