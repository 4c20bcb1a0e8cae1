#include "crc/bit_locate.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace chunkmend;

bool is_prime(std::uint64_t p) {
  if (p < 2) return false;
  for (std::uint64_t d = 2; d * d <= p; ++d)
    if (p % d == 0) return false;
  return true;
}

// The order of x modulo the CRC-32 polynomial, found from the prime factors of
// 2^32-1 (each proven prime here): the smallest divisor d of 2^32-1 with x^d = 1.
TEST(CrcOrder, XHasTheFullOrderSoEveryAcceptedPositionHasItsOwnSyndrome) {
  const std::uint64_t n = 0xFFFFFFFFULL;
  std::vector<std::uint64_t> primes;
  std::uint64_t rest = n;
  for (std::uint64_t d = 2; d * d <= rest; ++d)
    while (rest % d == 0) {
      primes.push_back(d);
      rest /= d;
    }
  if (rest > 1) primes.push_back(rest);
  std::uint64_t product = 1;
  for (std::uint64_t p : primes) {
    EXPECT_TRUE(is_prime(p)) << p;
    product *= p;
  }
  ASSERT_EQ(product, n);

  ASSERT_EQ(gf_power(GF_X, n), 0x80000000U) << "x^(2^32-1) is 1";
  std::uint64_t order = n;
  for (std::uint64_t p : primes)
    if (gf_power(GF_X, order / p) == 0x80000000U) order /= p;
  EXPECT_EQ(order, n);

  // Exponents 0..31 are the CRC field's bits, 32..bits+31 the chunk's: for
  // the largest chunk the locator answers for without doubt, all are below
  // the order, so x^e differs for every one of them.
  const std::uint64_t unique_bytes = (order - 32) / 8;
  EXPECT_EQ(unique_bytes, 536870907U);
  EXPECT_LE(unique_bytes * 8 + 32, order);
}

// Two flips look like one exactly when x^a + x^b + x^c = 0 for three
// positions of the chunk: x^0 (1 + x^i + x^j) = 0, a multiple of P with three
// terms. The shortest one's span, found by looking up 1 + x^j among the
// powers below j for each j in turn, sets the longest chunk whose one-bit
// repairs can never be a third bit of two flips.
TEST(CrcOrder, TwoFlipsNeverLookLikeOneUpToTheSureLength) {
  constexpr std::uint32_t search = 100000;
  std::vector<std::uint32_t> power(search);
  std::unordered_map<std::uint32_t, std::uint32_t> log_of;
  std::uint32_t v = 0x80000000U; // 1
  for (std::uint32_t e = 0; e < search; ++e, v = gf_multiply(v, GF_X)) {
    power[e] = v;
    log_of.emplace(v, e);
  }
  std::uint32_t span = 0, middle = 0;
  for (std::uint32_t j = 2; j < search && span == 0; ++j) {
    auto it = log_of.find(power[j] ^ 0x80000000U);
    if (it != log_of.end() && it->second > 0 && it->second < j) {
      span = j + 1;
      middle = it->second;
    }
  }
  ASSERT_NE(span, 0U) << "no three-term multiple below x^" << search;
  EXPECT_EQ(span, 91640U);
  EXPECT_EQ(gf_multiply(power[middle], 0x80000000U) ^ power[span - 1] ^ 0x80000000U, 0U);
  // Exponents 0..31 are the CRC field, 32 on the type and data: every bit of
  // the sure length fits below the span, one byte more does not.
  EXPECT_LT(8ULL * CRC_ONE_BIT_SURE_BYTES + 32U, span);
  EXPECT_GE(8ULL * (CRC_ONE_BIT_SURE_BYTES + 1U) + 32U, span);

  // In a chunk of one byte more, two flips (the stored CRC's last bit and
  // one `middle` bits before it) that the locator takes for the first bit.
  const std::uint64_t bytes = CRC_ONE_BIT_SURE_BYTES + 1U;
  ASSERT_EQ(8U * bytes + 32U, span);
  const bit_location at = locate_bit(power[0] ^ power[middle], bytes);
  EXPECT_EQ(at.where, BIT_IN_DATA);
  EXPECT_EQ(at.byte, 0U);
  EXPECT_EQ(at.mask, 0x01U);
}

TEST(CrcField, MultiplicationAgreesWithShiftingAndLogInvertsPower) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    auto a = static_cast<std::uint32_t>(rng()), b = static_cast<std::uint32_t>(rng());
    EXPECT_EQ(gf_multiply(a, b), gf_multiply(b, a));
    EXPECT_EQ(gf_multiply(a, GF_X), (a >> 1) ^ ((a & 1U) ? CRC_POLY_REFLECTED : 0U));
    auto e = static_cast<std::uint32_t>(rng() % 0xFFFFFFFFU);
    EXPECT_EQ(gf_log(gf_power(GF_X, e)), e);
  }
  EXPECT_EQ(gf_log(0x80000000U), 0U);
  EXPECT_EQ(gf_log(0), 0xFFFFFFFFU);
}

// Every residue modulo each factor of 2^32-1, 65537 the largest, and the
// group's last exponents: each search the logarithm makes, to its ends.
TEST(CrcField, LogIsExactForEveryResidueOfEveryFactor) {
  std::uint32_t v = 0x80000000U; // x^0
  for (std::uint32_t e = 0; e <= 65537; ++e, v = gf_multiply(v, GF_X)) ASSERT_EQ(gf_log(v), e);
  v = gf_power(GF_X, 0xFFFFFFFEULL); // x^-1
  for (std::uint32_t e = 0xFFFFFFFEU; e > 0xFFFFFFFEU - 300U; --e, v = gf_multiply(v, gf_power(GF_X, 0xFFFFFFFEULL)))
    ASSERT_EQ(gf_log(v), e);
}

// zlib's CRC of n zero bytes, for any n, by doubling.
std::uint32_t zero_crc(std::uint64_t n) {
  std::uint32_t acc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  std::uint32_t block = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>("\0"), 1));
  std::uint64_t block_len = 1;
  while (n != 0) {
    if (n & 1U) acc = static_cast<std::uint32_t>(crc32_combine(acc, block, static_cast<z_off_t>(block_len)));
    block = static_cast<std::uint32_t>(crc32_combine(block, block, static_cast<z_off_t>(block_len)));
    block_len *= 2;
    n >>= 1;
  }
  return acc;
}

// The syndrome of bit `mask` of byte `at` in `length` bytes, by linearity:
// crc(m ^ e) ^ crc(m) = crc(e) ^ crc(zeros of the same length).
std::uint32_t zlib_syndrome(std::uint64_t length, std::uint64_t at, std::uint8_t mask) {
  std::uint32_t e = zero_crc(at);
  Bytef b = mask;
  e = static_cast<std::uint32_t>(crc32_combine(e, crc32(0, &b, 1), 1));
  e = static_cast<std::uint32_t>(crc32_combine(e, zero_crc(length - at - 1), static_cast<z_off_t>(length - at - 1)));
  return e ^ zero_crc(length);
}

TEST(LocateBit, EveryBitOfASmallChunkAndOfItsCrcField) {
  std::mt19937 rng(11);
  std::vector<Bytef> msg(37);
  for (auto &b : msg) b = static_cast<Bytef>(rng());
  const auto stored = static_cast<std::uint32_t>(crc32(0, msg.data(), static_cast<uInt>(msg.size())));
  for (std::uint32_t i = 0; i < msg.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<Bytef> bad = msg;
      bad[i] ^= static_cast<Bytef>(1U << bit);
      auto computed = static_cast<std::uint32_t>(crc32(0, bad.data(), static_cast<uInt>(bad.size())));
      bit_location at = locate_bit(stored ^ computed, msg.size());
      ASSERT_EQ(at.where, BIT_IN_DATA) << i << ' ' << bit;
      EXPECT_EQ(at.byte, i);
      EXPECT_EQ(at.mask, 1U << bit);
    }
  for (int b = 0; b < 32; ++b) {
    bit_location at = locate_bit(1U << b, msg.size());
    ASSERT_EQ(at.where, BIT_IN_CRC) << b;
    EXPECT_EQ(at.byte, 3U - static_cast<unsigned>(b) / 8U);
    EXPECT_EQ(at.mask, 1U << (b % 8));
  }
}

TEST(LocateBit, TwoFlipsInAShortChunkAreNeverTakenForOne) {
  // Up to about 11 KB the CRC has distance 4: no two-bit pattern looks like a
  // one-bit one. Every pair in a 24-byte chunk (an IHDR-sized message).
  std::mt19937 rng(5);
  std::vector<Bytef> msg(24);
  for (auto &b : msg) b = static_cast<Bytef>(rng());
  const auto stored = static_cast<std::uint32_t>(crc32(0, msg.data(), static_cast<uInt>(msg.size())));
  const std::uint32_t bits = static_cast<std::uint32_t>(msg.size() * 8);
  for (std::uint32_t p = 0; p < bits; ++p)
    for (std::uint32_t q = p + 1; q < bits; ++q) {
      std::vector<Bytef> bad = msg;
      bad[p / 8] ^= static_cast<Bytef>(1U << (p % 8));
      bad[q / 8] ^= static_cast<Bytef>(1U << (q % 8));
      auto computed = static_cast<std::uint32_t>(crc32(0, bad.data(), static_cast<uInt>(bad.size())));
      ASSERT_EQ(locate_bit(stored ^ computed, msg.size()).where, BIT_NONE) << p << ' ' << q;
    }
}

struct Far {
  std::uint64_t length;
  std::uint64_t at;
  unsigned bit;
};

TEST(LocateBit, LargeChunksUpToTheLengthLimit) {
  // Past 2^32-33 bits a syndrome also fits bits 2^32-1 positions away; only
  // a middle band of such a chunk has no alias inside it.
  const std::uint64_t past = 536870912ULL + 131072ULL;
  const Far cases[] = {
      {4 + (1U << 24), 4, 0},
      {4 + (1U << 24), 4 + (1U << 23), 5},
      {4 + (1U << 24), 3 + (1U << 24), 7},
      {536870907, 0, 0},          // the longest message without aliases
      {536870907, 536870906, 7},
      {past, past - (1U << 28), 2},
      {past, past - (1U << 28) - 12345, 6},
  };
  for (const Far &c : cases) {
    std::uint32_t s = zlib_syndrome(c.length, c.at, static_cast<std::uint8_t>(1U << c.bit));
    EXPECT_EQ(s, bit_syndrome((c.length - 1 - c.at) * 8 + (7 - c.bit)));
    bit_location at = locate_bit(s, c.length);
    ASSERT_EQ(at.where, BIT_IN_DATA) << c.length << ' ' << c.at;
    EXPECT_EQ(at.byte, c.at);
    EXPECT_EQ(at.mask, 1U << c.bit);
  }
}

TEST(LocateBit, AmbiguousOrOutOfRangeSyndromesGiveNoAnswer) {
  const std::uint64_t limit = 4ULL + 0x7FFFFFFFULL;
  // In a chunk of over 2^33 bits every syndrome has a twin 2^32-1 bits away:
  // two explanations, none given.
  EXPECT_EQ(locate_bit(zlib_syndrome(limit, 0, 1), limit).where, BIT_NONE);
  EXPECT_EQ(locate_bit(zlib_syndrome(limit, 100, 0x10), limit).where, BIT_NONE);
  EXPECT_EQ(locate_bit(zlib_syndrome(limit, limit - 1, 0x80), limit).where, BIT_NONE);
  // A CRC field bit aliases a data bit 2^32-1 positions back.
  EXPECT_EQ(locate_bit(1U, limit).where, BIT_NONE);
  // Just past the alias-free length: the last bit and the first have a twin.
  const std::uint64_t past = 536870912ULL + 131072ULL;
  EXPECT_EQ(locate_bit(zlib_syndrome(past, past - 1, 0x80), past).where, BIT_NONE);
  EXPECT_EQ(locate_bit(zlib_syndrome(past, 0, 0x01), past).where, BIT_NONE);
  // Syndromes of far bits do not fit in a short chunk.
  EXPECT_EQ(locate_bit(bit_syndrome(1000), 100).where, BIT_NONE);
  EXPECT_EQ(locate_bit(0, 100).where, BIT_NONE);
}

} // namespace
