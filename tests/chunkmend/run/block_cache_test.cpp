// The block cache: what a file gives back is what the next file is handed,
// and nothing handed out twice or lost.
#include "run/block_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __asan_address_is_poisoned(void const volatile *addr);
#endif

namespace {

using namespace chunkmend;

struct Cache {
  struct block_cache c;
  Cache() { block_cache_init(&c); }
  ~Cache() { block_cache_end(&c); }
};

TEST(BlockCache, AGivenBackBlockIsHandedOutAgainForItsSizeOnly) {
  Cache cache;
  void *a = block_get(&cache.c, 7160);
  void *b = block_get(&cache.c, 32768);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 1, 7160);
  std::memset(b, 2, 32768);
  block_put(&cache.c, a);
  block_put(&cache.c, b);
  EXPECT_EQ(block_get(&cache.c, 32768), b);
  void *c = block_get(&cache.c, 7161);  // no kept block of this size
  EXPECT_NE(c, a);
  EXPECT_EQ(block_get(&cache.c, 7160), a);
  void *d = block_get(&cache.c, 7160);  // the kept one is in use
  EXPECT_NE(d, a);
  for (void *p : {a, b, c, d}) block_put(&cache.c, p);
  block_put(&cache.c, nullptr);
}

// More blocks in use than slots: the extra ones are plain heap blocks, freed
// when given back; a kept block given back makes room for a new size. Every
// block handed out at once is distinct.
TEST(BlockCache, MoreBlocksThanSlotsAreAllDistinctAndFreed) {
  Cache cache;
  const unsigned count = 3 * BLOCK_CACHE_SLOTS;
  void *blocks[count];
  std::set<void *> seen;
  for (unsigned i = 0; i < count; ++i) {
    blocks[i] = block_get(&cache.c, 64 + i);
    ASSERT_NE(blocks[i], nullptr);
    std::memset(blocks[i], static_cast<int>(i), 64 + i);
    EXPECT_TRUE(seen.insert(blocks[i]).second) << i;
  }
  for (void *p : blocks) block_put(&cache.c, p);
  // Every slot holds a block given back; a new size replaces one of them.
  void *fresh = block_get(&cache.c, 100000);
  ASSERT_NE(fresh, nullptr);
  std::memset(fresh, 0, 100000);
  block_put(&cache.c, fresh);
  EXPECT_EQ(block_get(&cache.c, 100000), fresh);
  block_put(&cache.c, fresh);
}

// zlib's hooks are the same cache: items times size bytes.
TEST(BlockCache, ZlibHooksUseTheCache) {
  Cache cache;
  void *a = block_zalloc(&cache.c, 1, 7160);
  ASSERT_NE(a, nullptr);
  block_zfree(&cache.c, a);
  EXPECT_EQ(block_zalloc(&cache.c, 2, 3580), a);
  block_zfree(&cache.c, a);
}

#if defined(__SANITIZE_ADDRESS__)
// A kept block stays out of reach until it is handed out again.
TEST(BlockCache, AKeptBlockIsPoisonedUntilHandedOut) {
  Cache cache;
  char *a = static_cast<char *>(block_get(&cache.c, 4096));
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(__asan_address_is_poisoned(a + 100));
  block_put(&cache.c, a);
  EXPECT_TRUE(__asan_address_is_poisoned(a + 100));
  EXPECT_EQ(block_get(&cache.c, 4096), a);
  EXPECT_FALSE(__asan_address_is_poisoned(a + 4095));
  block_put(&cache.c, a);
}
#endif

} // namespace
