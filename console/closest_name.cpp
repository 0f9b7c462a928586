/*
 * Takes a unique prefix match when there is one. Otherwise it takes the name at the smallest
 * case-blind edit distance, with names cut to MAX_CHARS, and accepts it only within two edits and
 * half the word's length.
 */
#include "console/closest_name.h"

#include <cstring>

namespace {

// Words longer than this are compared by their first characters only.
constexpr size_t MAX_CHARS = 32;
constexpr size_t MAX_EDITS = 2;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t Smaller(size_t a, size_t b) { return a < b ? a : b; }

// Edit distance with swaps of neighbours (optimal string alignment), on
// three rows of the usual table.
size_t Distance(const char *a, size_t an, const char *b, size_t bn) {
  // Each row has MAX_CHARS + 1 entries, so both lengths must be capped before the call; before
  // keeps row i - 2 for the swap case.
  size_t rows[3][MAX_CHARS + 1];
  size_t *before = rows[0], *previous = rows[1], *current = rows[2];
  for (size_t j = 0; j <= bn; ++j)
    previous[j] = j;
  for (size_t i = 1; i <= an; ++i) {
    current[0] = i;
    for (size_t j = 1; j <= bn; ++j) {
      size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      size_t d = Smaller(Smaller(previous[j] + 1, current[j - 1] + 1), previous[j - 1] + change);
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1]))
        d = Smaller(d, before[j - 2] + 1);
      current[j] = d;
    }
    // The oldest row becomes the next current; after the last pass previous holds row an (the
    // starting row when an is 0, which gives bn).
    size_t *oldest = before;
    before = previous;
    previous = current;
    current = oldest;
  }
  return previous[bn];
}

bool BeginsWith(const char *name, const char *word, size_t length) {
  if (strlen(name) < length)
    return false;
  for (size_t i = 0; i < length; ++i)
    if (Lower(name[i]) != Lower(word[i]))
      return false;
  return true;
}

} // namespace

const char *ClosestName(const char *word, size_t length, const char *const *names, size_t count) {
  if (length == 0)
    return nullptr;
  length = Smaller(length, MAX_CHARS);
  const char *begun = nullptr;
  unsigned begunCount = 0;
  for (size_t i = 0; i < count; ++i)
    if (BeginsWith(names[i], word, length)) {
      begun = names[i];
      ++begunCount;
    }
  if (begunCount == 1)
    return begun;
  const char *best = nullptr;
  size_t bestDistance = MAX_EDITS + 1;
  // Strict < keeps the earliest of equally near names.
  for (size_t i = 0; i < count; ++i) {
    size_t d = Distance(word, length, names[i], Smaller(strlen(names[i]), MAX_CHARS));
    if (d < bestDistance) {
      best = names[i];
      bestDistance = d;
    }
  }
  // A two-letter word needs distance 1 or less: "sd" misses "send" at 2, while "stas" reaches
  // "stats" at 1.
  return best != nullptr && 2 * bestDistance <= length ? best : nullptr;
}
