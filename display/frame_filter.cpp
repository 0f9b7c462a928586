#include "display/frame_filter.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// One "%x" conversion as the C library that candump is built with does it:
// blanks skipped, an optional sign, an optional 0x (taken also when no digit
// follows, reading 0), then every hex digit; the number is read as a 64-bit
// unsigned (the largest one when it overflows, negated after a minus) and
// cut to 32 bits. False when no digit was found.
bool ScanHex(const char **text, uint32_t *value) {
  const char *p = *text;
  while (IsSpace(*p))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  bool digits = false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    digits = true; // the 0
  }
  uint64_t number = 0;
  bool overflow = false;
  for (int d; (d = HexValue(*p)) >= 0; ++p) {
    digits = true;
    if (number >> 60)
      overflow = true;
    number = number << 4 | static_cast<uint64_t>(d);
  }
  if (!digits)
    return false;
  if (overflow)
    number = UINT64_MAX;
  else if (negative)
    number = 0 - number;
  *value = static_cast<uint32_t>(number);
  *text = p;
  return true;
}

// "<id><separator><mask>" at the start of text.
bool ScanPair(const char *text, char separator, uint32_t *id, uint32_t *mask) {
  const char *p = text;
  if (!ScanHex(&p, id) || *p != separator)
    return false;
  ++p;
  return ScanHex(&p, mask);
}

// The kernel's form of a filter: the id's bit 29 (CAN_INV_FILTER, which
// candump sets for "~", and which an id such as -1 has too) inverts it; a
// mask that asks for the extended flag on a standard id keeps only the
// standard bits and the flags; the id is cut to the mask.
FrameFilter Normalized(uint32_t id, uint32_t mask) {
  bool inverted = (id & CANID_ERR_FLAG) != 0;
  mask &= ~CANID_ERR_FLAG;
  if ((mask & CANID_EFF_FLAG) && !(id & CANID_EFF_FLAG))
    mask &= CANID_SFF_MASK | CANID_EFF_FLAG | CANID_RTR_FLAG;
  return {id & mask, mask, inverted};
}

} // namespace

const char *ParseFrameFilters(const char *text, FrameFilterSet *set, char *reason,
                              size_t reasonSize) {
  memset(set, 0, sizeof *set);
  const char *ptr = text;
  for (;;) {
    const char *comma = strchr(ptr, ',');
    size_t length = comma ? static_cast<size_t>(comma - ptr) : strlen(ptr);
    // An id of eight characters is extended: candump looks at the ninth
    // character from the filter's start, which may lie in the next filter.
    bool eighth = strlen(ptr) > 8;
    uint32_t id, mask;
    char separator = 0;
    if (ScanPair(ptr, ':', &id, &mask))
      separator = ':';
    else if (ScanPair(ptr, '~', &id, &mask))
      separator = '~';
    if (separator != 0) {
      if (set->count == MAX_FRAME_FILTERS) {
        snprintf(reason, reasonSize, "more than %u id filters", MAX_FRAME_FILTERS);
        return reason;
      }
      if (separator == '~')
        id |= CANID_ERR_FLAG; // CAN_INV_FILTER
      if (eighth && ptr[8] == separator)
        id |= CANID_EFF_FLAG;
      set->filter[set->count++] = Normalized(id, mask);
    } else if (*ptr == 'j' || *ptr == 'J') {
      set->join = true;
    } else {
      const char *p = ptr + 1;
      uint32_t errorMask;
      if (*ptr != '#' || !ScanHex(&p, &errorMask)) {
        snprintf(reason, reasonSize,
                 "'%.*s' is no filter (<id>:<mask>, <id>~<mask>, #<error mask> or j, in hex)",
                 static_cast<int>(length > 40 ? 40 : length), ptr);
        return reason;
      }
      set->errorMask = errorMask & CANID_ERR_MASK;
    }
    if (comma == nullptr)
      break;
    ptr = comma + 1;
  }
  if (set->count == 0)
    set->filter[set->count++] = {0, 0, false};
  return nullptr;
}

bool FramePasses(const FrameFilterSet *set, uint32_t canId) {
  if (canId & CANID_ERR_FLAG) {
    // The kernel counts the error filter's match against the id filters of
    // a join: with more than one, an error frame never passes.
    return (canId & set->errorMask) != 0 && !(set->join && set->count > 1);
  }
  unsigned matches = 0;
  for (unsigned i = 0; i < set->count; ++i) {
    const FrameFilter &f = set->filter[i];
    if (((canId & f.mask) == f.id) != f.inverted)
      ++matches;
  }
  return set->join ? matches == set->count : matches > 0;
}
