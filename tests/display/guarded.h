// A block of memory that ends right at an inaccessible page, so that reading
// or writing one byte past it faults in any build.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

inline uint8_t *GuardedBlock(size_t size) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t pages = (size + page - 1) / page;
  void *base = mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED)
    abort();
  uint8_t *guard = static_cast<uint8_t *>(base) + pages * page;
  if (mprotect(guard, page, PROT_NONE) != 0)
    abort();
  return guard - size;
}
