/*
 * Reads the driver's bus-off loss report from a GeneralError object's text into its channel and
 * lost-frame count.
 */
#include "console/tx/loss_report.h"

#include <cstring>

#include "console/decimal.h"
#include "protocol/objects.h"

bool ReadDriverLossReport(const uint8_t *object, uint8_t *channel, uint64_t *lost) {
  const char *text = reinterpret_cast<const char *>(object + TEXT_OBJECT_TEXT);
  static const char PREFIX[] = "BusOff: channel ";
  if (object[OBJ_GID] != GID_GLOB || object[OBJ_OID] != OID_GLOB_GENERAL_ERROR ||
      strncmp(text, PREFIX, sizeof PREFIX - 1) != 0)
    return false;
  const char *p = text + sizeof PREFIX - 1;
  // One digit only; a character below '0' wraps to a large unsigned value and fails the range
  // check. For "channel 1: 25 ...", c is 1.
  unsigned c = unsigned(*p - '0');
  if (c >= CHANNEL_COUNT || p[1] != ':' || p[2] != ' ')
    return false;
  const char *rest = ReadDecimal(p + 3, 0, UINT64_MAX / 10, lost);
  static const char SUFFIX[] = " frames lost since bus on";
  // Only the suffix's opening words are compared, so the text after it is accepted as anything.
  if (rest == nullptr || strncmp(rest, SUFFIX, sizeof SUFFIX - 1) != 0)
    return false;
  *channel = static_cast<uint8_t>(c);
  return true;
}
