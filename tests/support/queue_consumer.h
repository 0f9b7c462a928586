// A test's side of the receive queue: numbered objects to put, and a
// consumer for Take that keeps a copy of each object it is handed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "receive/queue.h"

namespace zoruda2_test {

// A group-1 object (always shown raw) carrying a 16-bit number.
inline void Numbered(ObjectBuffer obj, unsigned n) {
  obj[0] = 5;
  obj[1] = 1;
  obj[2] = 0;
  obj[3] = static_cast<uint8_t>(n);
  obj[4] = static_cast<uint8_t>(n >> 8);
}

inline unsigned NumberOf(const uint8_t *obj) { return obj[3] | obj[4] << 8; }

// The display's line for a numbered object.
inline std::string NumberedLine(unsigned n) {
  char line[64];
  snprintf(line, sizeof line, "QzObj: 05 01 00 %02x %02x\n", n & 0xFF, (n >> 8) & 0xFF);
  return line;
}

// What KeepTaken was handed: each object's LEN bytes, in order.
inline std::vector<std::vector<uint8_t>> g_taken;

inline void KeepTaken(const ObjectBuffer object) {
  g_taken.emplace_back(object, object + object[OBJ_LEN]);
}

// What KeepDropped was told: after how many objects taken (g_taken), of
// which kind (channel or QUEUE_NO_CHANNEL), how many.
struct ToldDrop {
  size_t after;
  uint8_t kind;
  uint32_t count;
  bool operator==(const ToldDrop &) const = default;
};
inline std::vector<ToldDrop> g_told;

inline void KeepDropped(uint8_t kind, uint32_t count) {
  g_told.push_back({g_taken.size(), kind, count});
}

// Takes until the queue is empty, keeping what it is told of drops too.
inline void TakeAll() {
  while (Take(KeepTaken, KeepDropped)) {
  }
}

// The numbers of the numbered objects taken so far, in order.
inline std::vector<unsigned> TakenNumbers() {
  std::vector<unsigned> numbers;
  for (const std::vector<uint8_t> &object : g_taken)
    numbers.push_back(NumberOf(object.data()));
  return numbers;
}

} // namespace zoruda2_test
