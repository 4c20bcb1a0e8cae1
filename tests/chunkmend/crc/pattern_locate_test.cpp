// The two-bit and one-byte locators, and the length up to which what they
// find is the only explanation, computed here from every syndrome.

#include "crc/pattern_locate.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace chunkmend;

struct pattern {
  std::uint32_t syndrome;
  std::uint32_t need;   // the shortest chunk (CRC'd bytes) that holds it
};

// CRC'd bytes a chunk needs to hold exponent e: the CRC field is in every one.
std::uint32_t need_of(std::uint32_t e) { return e < 32 ? 0 : (e - 32) / 8 + 1; }

// Every pattern of one or two flipped bits in a chunk of up to `bytes` CRC'd
// bytes, stored CRC included, and every change of one of its bytes of type or
// data that is not such a pattern. Sorted by syndrome, two patterns with one
// syndrome are told apart only in chunks too short to hold the second: the
// sure length is one less than the shortest that holds two of a kind.
TEST(CrcPatterns, EveryPatternHasItsOwnSyndromeUpToTheSureLength) {
  const std::uint32_t bytes = CRC_TWO_BITS_SURE_BYTES + 1, n = 8 * bytes + 32;
  std::vector<std::uint32_t> power(n);
  std::uint32_t v = 0x80000000U;
  for (std::uint32_t e = 0; e < n; ++e, v = gf_multiply(v, GF_X)) power[e] = v;
  std::vector<pattern> all;
  all.reserve(std::size_t{n} * (n + 1) / 2 + bytes * 256);
  for (std::uint32_t e = 0; e < n; ++e) {
    all.push_back({power[e], need_of(e)});
    for (std::uint32_t f = 0; f < e; ++f) all.push_back({power[e] ^ power[f], need_of(e)});
  }
  for (std::uint32_t j = 0; j < bytes; ++j)
    for (unsigned mask = 1; mask < 256; ++mask) {
      if (__builtin_popcount(mask) <= 2) continue;
      std::uint32_t s = 0;
      for (unsigned b = 0; b < 8; ++b)
        if (mask & (1U << b)) s ^= power[32 + 8 * j + 7 - b];
      all.push_back({s, j + 1});
    }
  std::sort(all.begin(), all.end(), [](const pattern &a, const pattern &b) {
    return a.syndrome != b.syndrome ? a.syndrome < b.syndrome : a.need < b.need;
  });
  std::uint32_t shortest_shared = bytes + 1;
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_NE(all[i].syndrome, 0U);
    if (all[i].syndrome == all[i - 1].syndrome && (i < 2 || all[i - 2].syndrome != all[i].syndrome))
      shortest_shared = std::min(shortest_shared, all[i].need);
  }
  EXPECT_EQ(shortest_shared, CRC_TWO_BITS_SURE_BYTES + 1) << "two patterns share a syndrome";
}

// Three flips that look like one, two or a byte's change: for every three
// positions, in order of the last, the syndrome is looked up among those
// patterns; the shortest chunk holding both sets the bound. (Three bits in
// one data byte are that byte's change, not a look-alike.)
TEST(CrcPatterns, ThreeFlipsNeverLookLikeAPatternUpToTheirSureLength) {
  const std::uint32_t bytes = CRC_THREE_BITS_SURE_BYTES + 2, n = 8 * bytes + 32;
  std::vector<std::uint32_t> power(n);
  std::uint32_t v = 0x80000000U;
  for (std::uint32_t e = 0; e < n; ++e, v = gf_multiply(v, GF_X)) power[e] = v;
  std::unordered_map<std::uint32_t, std::uint32_t> need; // syndrome -> shortest chunk holding it
  auto put = [&need](std::uint32_t s, std::uint32_t l) {
    auto it = need.find(s);
    if (it == need.end()) need.emplace(s, l);
    else it->second = std::min(it->second, l);
  };
  for (std::uint32_t e = 0; e < n; ++e) {
    put(power[e], need_of(e));
    for (std::uint32_t f = 0; f < e; ++f) put(power[e] ^ power[f], need_of(e));
  }
  for (std::uint32_t j = 0; j < bytes; ++j)
    for (unsigned mask = 1; mask < 256; ++mask) {
      if (__builtin_popcount(mask) <= 2) continue;
      std::uint32_t s = 0;
      for (unsigned b = 0; b < 8; ++b)
        if (mask & (1U << b)) s ^= power[32 + 8 * j + 7 - b];
      put(s, j + 1);
    }
  std::uint32_t shortest = bytes + 1;
  for (std::uint32_t c = 0; c < n && need_of(c) < shortest; ++c)
    for (std::uint32_t b = 0; b < c; ++b)
      for (std::uint32_t a = 0; a < b; ++a) {
        if (a >= 32 && (a - 32) / 8 == (c - 32) / 8) continue;
        auto it = need.find(power[a] ^ power[b] ^ power[c]);
        if (it != need.end()) shortest = std::min(shortest, std::max(need_of(c), it->second));
      }
  EXPECT_EQ(shortest, CRC_THREE_BITS_SURE_BYTES + 1);
}

// CRC of `bytes` as a chunk stores it.
std::uint32_t crc_of(const std::vector<std::uint8_t> &bytes) {
  return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t flip_in_crc(std::uint32_t stored, const bit_location &at) {
  return stored ^ (std::uint32_t{at.mask} << (8 * (3 - at.byte)));
}

// Random chunks and patterns, checked against zlib's CRC: each is found, at
// its place, and a single bit is never taken for two.
TEST(CrcPatterns, LocatorsFindWhatWasChanged) {
  std::mt19937 rng_engine(11);
  auto rng = [&rng_engine] { return static_cast<std::uint32_t>(rng_engine()); };
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t length = 4 + rng() % (CRC_TWO_BITS_SURE_BYTES - 3);
    std::vector<std::uint8_t> good(length);
    for (auto &b : good) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t crc = crc_of(good);
    const std::uint32_t n = 8 * length + 32;
    // Two bits, either of them possibly in the stored CRC.
    std::uint32_t e = rng() % n, f = rng() % n;
    if (e == f) continue;
    if (e < f) std::swap(e, f);
    std::vector<std::uint8_t> bad = good;
    std::uint32_t stored = crc;
    for (std::uint32_t x : {e, f}) {
      const bit_location at = bit_at_exponent(x, length);
      if (at.where == BIT_IN_CRC) stored = flip_in_crc(stored, at);
      else bad[at.byte] ^= at.mask;
    }
    const two_bit_location two = locate_two_bits(stored ^ crc_of(bad), length);
    ASSERT_EQ(two.found, 1) << length << " " << e << " " << f;
    const bit_location want_e = bit_at_exponent(e, length), want_f = bit_at_exponent(f, length);
    EXPECT_TRUE(two.bits[0].where == want_e.where && two.bits[0].byte == want_e.byte &&
                two.bits[0].mask == want_e.mask);
    EXPECT_TRUE(two.bits[1].where == want_f.where && two.bits[1].byte == want_f.byte &&
                two.bits[1].mask == want_f.mask);
    EXPECT_EQ(locate_bit(stored ^ crc_of(bad), length).where, BIT_NONE);

    // One byte, any change.
    bad = good;
    const std::uint32_t at = rng() % length;
    const auto mask = static_cast<std::uint8_t>(1 + rng() % 255);
    bad[at] ^= mask;
    const std::uint32_t syndrome = crc ^ crc_of(bad);
    EXPECT_EQ(syndrome, byte_syndrome(length - 1 - at, mask));
    const byte_location one = locate_byte(syndrome, length);
    ASSERT_EQ(one.found, 1);
    EXPECT_EQ(one.byte, at);
    EXPECT_EQ(one.mask, mask);

    // One bit is one bit, not two.
    bad = good;
    bad[at] ^= 0x10;
    EXPECT_EQ(locate_two_bits(crc ^ crc_of(bad), length).found, 0);
  }
  // Past the sure length, nothing.
  EXPECT_EQ(locate_two_bits(0x12345678U, CRC_TWO_BITS_SURE_BYTES + 1).found, 0);
  EXPECT_EQ(locate_byte(0x12345678U, CRC_TWO_BITS_SURE_BYTES + 1).found, 0);
  EXPECT_EQ(locate_two_bits(0, 20).found, 0);
}

} // namespace
