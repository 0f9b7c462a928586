/*
 * Reads decimal numbers as whole numbers scaled by 10^decimals: the fraction digits are counted as
 * they come, and short fractions are padded afterwards. ReadSeconds uses three decimals to get
 * milliseconds, and it refuses any text left after the number.
 */
#include "console/decimal.h"

const char *ReadDecimal(const char *text, unsigned decimals, uint64_t max, uint64_t *value) {
  uint64_t v = 0;
  const char *p = text;
  unsigned places = 0;
  bool point = false;
  for (;; ++p) {
    if (*p == '.' && !point && p != text) {
      point = true;
      continue;
    }
    if (*p < '0' || *p > '9')
      break;
    if (point && places++ == decimals)
      return nullptr;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > max) // also keeps v far from overflowing
      return nullptr;
  }
  if (p == text || (point && places == 0))
    return nullptr;
  // Scales a short fraction up: "2.5" with 3 decimals leaves v=25 and places=1, then becomes 250
  // and 2500.
  for (; places < decimals; ++places)
    if ((v *= 10) > max)
      return nullptr;
  *value = v;
  return p;
}

bool ReadSeconds(const char *text, uint64_t minMs, uint64_t maxMs, uint64_t *ms) {
  const char *rest = ReadDecimal(text, 3, maxMs, ms);
  return rest != nullptr && *rest == '\0' && *ms >= minMs;
}
