/*
 * Derives every self-test frame from its index k. The first SELFTEST_PATTERN_FRAMES indices cover
 * five ids, nine lengths and five data kinds, and later indices carry the load index in both id
 * and data. A delay histogram keeps exact buckets for small magnitudes and 64 buckets per power of
 * two above, and DelayQuantile reads it back in ascending order.
 */
#include "console/selftest/selftest_frames.h"

namespace {

struct PatternId {
  uint32_t id;
  bool extended;
};
const PatternId PATTERN_IDS[] = {{0, false}, {1, false}, {0x7FF, false}, {0x800, true},
                                 {0x1FFFFFFF, true}};
constexpr unsigned LENGTHS = 9; // 0 to 8
enum Kind { ZEROS, ONES, ALTERNATING, COUNTER, REMOTE, KINDS };

void PatternFrame(unsigned k, CanFrame *frame) {
  // For example, k=58: kind 58%5=3 (COUNTER), dlc (58/5)%9=2, id PATTERN_IDS[58/45]=1, standard.
  const PatternId &id = PATTERN_IDS[k / (LENGTHS * KINDS)];
  unsigned dlc = (k / KINDS) % LENGTHS;
  Kind kind = static_cast<Kind>(k % KINDS);
  *frame = CanFrame{id.id, id.extended, kind == REMOTE, static_cast<uint8_t>(dlc), {}};
  if (kind == REMOTE)
    return;
  for (unsigned i = 0; i < dlc; ++i) {
    uint8_t b = 0;
    switch (kind) {
    case ONES:
      b = 0xFF;
      break;
    case ALTERNATING:
      b = i % 2 == 0 ? 0x55 : 0xAA;
      break;
    case COUNTER:
      b = static_cast<uint8_t>(k + i);
      break;
    default:
      break;
    }
    frame->data[i] = b;
  }
}

// Buckets: exact below 128, then 64 to each power of two.
constexpr int64_t LARGEST = (int64_t(1) << 41) - 1;

unsigned Bucket(int64_t magnitude) {
  if (magnitude > LARGEST)
    magnitude = LARGEST;
  if (magnitude < 128)
    return static_cast<unsigned>(magnitude);
  unsigned e = 0;
  for (int64_t m = magnitude; m > 1; m >>= 1)
    ++e;
  // The six bits below the leading one. For example, 200: e=7, 200>>1=100, &63=36, giving bucket
  // 164; BucketValue(164)=100<<1=200.
  unsigned sub = static_cast<unsigned>(magnitude >> (e - 6)) & 63;
  return 128 + (e - 7) * 64 + sub;
}

int64_t BucketValue(unsigned b) {
  if (b < 128)
    return b;
  unsigned e = 7 + (b - 128) / 64, sub = (b - 128) % 64;
  return int64_t(64 + sub) << (e - 6);
}

} // namespace

void SelftestFrame(uint8_t channel, uint64_t k, CanFrame *frame) {
  if (k < SELFTEST_PATTERN_FRAMES) {
    PatternFrame(static_cast<unsigned>(k), frame);
    return;
  }
  uint64_t n = k - SELFTEST_PATTERN_FRAMES;
  *frame = CanFrame{static_cast<uint32_t>(2 * n + channel) & 0x1FFFFFFF, true, false, 8, {}};
  PutU32(frame->data, static_cast<uint32_t>(n));
  PutU32(frame->data + 4, ~static_cast<uint32_t>(n));
}

void DelayAdd(DelayHistogram *h, int64_t us) {
  if (us < 0)
    ++h->negative[Bucket(-us)];
  else
    ++h->positive[Bucket(us)];
  ++h->count;
}

int64_t DelayQuantile(const DelayHistogram *h, double q) {
  if (h->count == 0)
    return 0;
  // Roughly ceil(q·count). For example, q=0.5, count=7 gives rank 4.
  uint64_t rank = static_cast<uint64_t>(q * double(h->count) + 0.999999);
  if (rank < 1)
    rank = 1;
  uint64_t seen = 0;
  // Negative buckets are walked from largest magnitude down, then positive ones upward, so the
  // walk goes by ascending value.
  for (unsigned b = DELAY_BUCKETS; b-- > 0;)
    if ((seen += h->negative[b]) >= rank)
      return -BucketValue(b);
  for (unsigned b = 0; b < DELAY_BUCKETS; ++b)
    if ((seen += h->positive[b]) >= rank)
      return BucketValue(b);
  return BucketValue(DELAY_BUCKETS - 1);
}
