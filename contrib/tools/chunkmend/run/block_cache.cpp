/*
 * Serves allocations from a fixed table of slots, each recording a malloc block, its exact size
 * and whether it is handed out. A get looks for an idle block of equal size before going to the
 * heap, and a put finds the slot again by pointer. Nothing here locks, so threads sharing one
 * cache must take turns.
 */
#include "run/block_cache.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_poison_memory_region(void const volatile *addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile *addr, std::size_t size);
#define POISON(p, n) __asan_poison_memory_region((p), (n))
#define UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace chunkmend {

// Slots are overwritten without a free, so calling this on a cache that holds blocks leaks them.
void block_cache_init(struct block_cache *cache) {
  for (struct cached_block &s : cache->slots) s = cached_block{nullptr, 0, 0};
}

void block_cache_end(struct block_cache *cache) {
  for (struct cached_block &s : cache->slots) {
    if (s.block != nullptr && !s.in_use) {
      UNPOISON(s.block, s.size);
      std::free(s.block);
    }
    s = cached_block{nullptr, 0, 0};
  }
}

void *block_get(struct block_cache *cache, std::size_t size) {
  for (struct cached_block &s : cache->slots)
    if (s.block != nullptr && !s.in_use && s.size == size) {
      s.in_use = 1;
      UNPOISON(s.block, size);
      return s.block;
    }
  // malloc(0) may return null, which would read as out of memory; the slot still records size 0,
  // so a later request for 0 matches it.
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  struct cached_block *slot = nullptr;
  for (struct cached_block &s : cache->slots)
    if (s.block == nullptr) {
      slot = &s;
      break;
    }
  // With no empty slot, the first idle block gives way, whatever its size. If all 16 are handed
  // out, the new block goes untracked and block_put later frees it.
  if (slot == nullptr)
    for (struct cached_block &s : cache->slots)
      if (!s.in_use) {
        UNPOISON(s.block, s.size);
        std::free(s.block);
        slot = &s;
        break;
      }
  if (slot != nullptr) *slot = cached_block{block, size, 1};
  return block;
}

void block_put(struct block_cache *cache, void *block) {
  if (block == nullptr) return;
  for (struct cached_block &s : cache->slots)
    if (s.block == block && s.in_use) {
      s.in_use = 0;
      POISON(block, s.size);
      return;
    }
  std::free(block);
}

void *block_zalloc(void *cache, unsigned items, unsigned size) {
  // zlib asks for at most a few tens of kilobytes; the product cannot wrap.
  return block_get(static_cast<struct block_cache *>(cache), std::size_t{items} * size);
}

void block_zfree(void *cache, void *block) { block_put(static_cast<struct block_cache *>(cache), block); }

} // namespace chunkmend
