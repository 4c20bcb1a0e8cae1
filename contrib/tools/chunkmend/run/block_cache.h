// Heap blocks kept from one file for the next. Every file asks for blocks of
// the same few sizes (the decoder's records and row buffers, the inflaters'
// states and windows), so after the first file they come from here and the
// run's memory stays flat however many files it has. Lives in the global
// record; an all-zero cache is a valid empty one.
#ifndef CHUNKMEND_RUN_BLOCK_CACHE_H
#define CHUNKMEND_RUN_BLOCK_CACHE_H

#include <cstddef>
#include <type_traits>

namespace chunkmend {

constexpr unsigned BLOCK_CACHE_SLOTS = 16;

struct cached_block {
  void *block;     // from malloc; null for an empty slot
  std::size_t size;
  int in_use;      // handed out and not yet given back
};

struct block_cache {
  struct cached_block slots[BLOCK_CACHE_SLOTS];
};
static_assert(std::is_trivially_copyable_v<block_cache>, "scrubbed byte by byte");

// An empty cache.
void block_cache_init(struct block_cache *cache);
// Frees every block given back and empties the cache. A block still handed
// out is not freed: it was never given back, and stays a leak to be found.
void block_cache_end(struct block_cache *cache);
// A block of exactly `size` bytes (uninitialised): a kept one of that size,
// else a new one from the heap, kept when a slot is free or holds a block
// given back (which is then freed). Null when the heap has no memory.
[[nodiscard]] void *block_get(struct block_cache *cache, std::size_t size);
// Gives `block` back (null is ignored): kept for reuse if the cache holds it,
// else freed. Under AddressSanitizer a kept block is poisoned until handed
// out again, so a use after it was given back is still caught.
void block_put(struct block_cache *cache, void *block);

// zlib's allocation hooks (alloc_func, free_func) with the cache as opaque.
void *block_zalloc(void *cache, unsigned items, unsigned size);
void block_zfree(void *cache, void *block);

} // namespace chunkmend

#endif
