/*
 * Writes and parses the driver's loss text. BuildLossReport formats it into a general-error
 * object. ReadLossReport accepts only a general error whose text is PREFIX, one channel digit, a
 * colon and a space, a decimal count, then SUFFIX. Anything after SUFFIX is not read, so the
 * parenthesised breakdown may differ.
 */
#include "protocol/loss_report.h"

#include <cstdio>
#include <cstring>

#include "protocol/objects.h"

namespace {

const char PREFIX[] = "BusOff: channel ";
const char SUFFIX[] = " frames lost since bus on";

// Reads the digits at text, at most UINT64_MAX / 10; returns what follows,
// or null for no digits or a greater number.
const char *ReadCount(const char *text, uint64_t *value) {
  uint64_t v = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Checking after each digit keeps the next multiply by 10 from overflowing. A count above
    // UINT64_MAX / 10, such as any 20-digit number, is refused.
    if (v > UINT64_MAX / 10)
      return nullptr;
  }
  // An empty digit run is refused, so the count can never be silently 0.
  if (p == text)
    return nullptr;
  *value = v;
  return p;
}

} // namespace

uint8_t BuildLossReport(uint8_t *obj, const LossReport *r) {
  char text[OBJECT_BUFFER_SIZE];
  snprintf(text, sizeof text, "%s%u: %llu%s (%llu in %s, %llu in the driver's FIFO)", PREFIX,
           r->channel, (unsigned long long)(r->upstream + r->fifo), SUFFIX,
           (unsigned long long)r->upstream, r->upstreamName, (unsigned long long)r->fifo);
  return BuildGeneralError(obj, text);
}

bool ReadLossReport(const uint8_t *object, uint8_t *channel, uint64_t *lost) {
  const char *text = reinterpret_cast<const char *>(object + TEXT_OBJECT_TEXT);
  if (object[OBJ_GID] != GID_GLOB || object[OBJ_OID] != OID_GLOB_GENERAL_ERROR ||
      strncmp(text, PREFIX, sizeof PREFIX - 1) != 0)
    return false;
  const char *p = text + sizeof PREFIX - 1;
  // Only one digit is read. A character below '0' wraps to a large unsigned value and fails the
  // range check.
  unsigned c = unsigned(*p - '0');
  if (c >= CHANNEL_COUNT || p[1] != ':' || p[2] != ' ')
    return false;
  const char *rest = ReadCount(p + 3, lost);
  if (rest == nullptr || strncmp(rest, SUFFIX, sizeof SUFFIX - 1) != 0)
    return false;
  *channel = static_cast<uint8_t>(c);
  return true;
}
