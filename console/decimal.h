// Numbers in option values: a decimal number with an optional fraction.
#pragma once
#include <cstdint>

// Reads digits, optionally "." and at most `decimals` more digits, as the
// number times 10^decimals ("2.5" with 3 decimals gives 2500). Returns the
// text after the number; null when there is no number, a "." without digits
// after it, more decimals, or a value above max.
const char *ReadDecimal(const char *text, unsigned decimals, uint64_t max, uint64_t *value);

// An option's SECONDS ("10", "0.5"): a whole value with at most three
// decimals, from minMs to maxMs milliseconds. False for anything else.
bool ReadSeconds(const char *text, uint64_t minMs, uint64_t maxMs, uint64_t *ms);
