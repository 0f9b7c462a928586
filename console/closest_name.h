// The name a mistyped word most likely meant, for "did you mean ...?".
#pragma once
#include <cstddef>

// Of the names, the one that word (length characters, compared without
// regard to case) most likely stands for: the only name it begins, else the
// nearest by edit distance (a letter added, dropped, changed, or two
// neighbours swapped) when at most two edits and at most half its length
// away. Null when none is close.
const char *ClosestName(const char *word, size_t length, const char *const *names, size_t count);
