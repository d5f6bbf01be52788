#include <malloc.h>

#include "platform/allocator.h"

namespace platform {

namespace {

// The allocator's default threshold; setting it at all keeps it fixed.
constexpr int kMapApartFrom = 128 * 1024;

}  // namespace

void tune_allocator(int arenas) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kMapApartFrom);
  if (arenas > 0) mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace platform
