#include "crc/bit_locate.h"

#include <algorithm>
#include <array>

namespace chunkmend {

std::uint32_t gf_multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  for (std::uint32_t m = 0x80000000U; m != 0; m >>= 1) {
    if (b & m) r ^= a;
    a = (a >> 1) ^ ((a & 1U) ? CRC_POLY_REFLECTED : 0U);
  }
  return r;
}

std::uint32_t gf_power(std::uint32_t a, std::uint64_t e) {
  std::uint32_t r = 0x80000000U; // 1
  e %= CRC_GROUP_ORDER;
  while (e != 0) {
    if (e & 1U) r = gf_multiply(r, a);
    a = gf_multiply(a, a);
    e >>= 1;
  }
  return r;
}

std::uint32_t bit_syndrome(std::uint64_t distance) {
  return gf_power(GF_X, (distance % CRC_GROUP_ORDER) + 32U);
}

namespace {

constexpr std::uint32_t kFactors[5] = {3, 5, 17, 257, 65537};

std::uint64_t mod_inverse(std::uint64_t a, std::uint64_t p) {
  // p is prime: a^(p-2) mod p.
  std::uint64_t r = 1, e = p - 2;
  a %= p;
  while (e != 0) {
    if (e & 1U) r = r * a % p;
    a = a * a % p;
    e >>= 1;
  }
  return r;
}

// What every logarithm needs and no syndrome changes: for each factor p,
// g = x^((2^32-1)/p), of order p; for 65537, the sorted baby steps g^j,
// j < 257, and the giant step g^(-257).
constexpr std::uint32_t kBaby = 257;
struct log_tables {
  std::uint32_t g[5];
  std::uint64_t basis[5]; // Chinese remainder: 1 mod its factor, 0 mod the others
  std::array<std::uint64_t, kBaby> baby;
  std::uint32_t giant;
};

const log_tables &tables() {
  static const log_tables t = [] {
    log_tables n{};
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t cofactor = CRC_GROUP_ORDER / kFactors[i];
      n.g[i] = gf_power(GF_X, cofactor);
      n.basis[i] = cofactor * mod_inverse(cofactor % kFactors[i], kFactors[i]) % CRC_GROUP_ORDER;
    }
    std::uint32_t v = 0x80000000U;
    for (std::uint32_t j = 0; j < kBaby; ++j, v = gf_multiply(v, n.g[4]))
      n.baby[j] = (std::uint64_t{v} << 32) | j;
    std::sort(n.baby.begin(), n.baby.end());
    n.giant = gf_power(n.g[4], kFactors[4] - kBaby);
    return n;
  }();
  return t;
}

// d in [0, p) with g^d == h, for the i-th factor p and its g; p when there
// is none.
std::uint32_t small_log(int i, std::uint32_t h) {
  const log_tables &t = tables();
  const std::uint32_t p = kFactors[i];
  if (p <= 257) {
    std::uint32_t v = 0x80000000U;
    for (std::uint32_t d = 0; d < p; ++d, v = gf_multiply(v, t.g[i]))
      if (v == h) return d;
    return p;
  }
  // Giant steps h * g^(-257 i) against the baby steps; 257^2 > 65537.
  std::uint32_t y = h;
  for (std::uint32_t k = 0; k <= kBaby; ++k, y = gf_multiply(y, t.giant)) {
    auto it = std::lower_bound(t.baby.begin(), t.baby.end(), std::uint64_t{y} << 32);
    if (it != t.baby.end() && (*it >> 32) == y) {
      std::uint64_t d = std::uint64_t{k} * kBaby + (*it & 0xFFFFFFFFU);
      if (d < p) return static_cast<std::uint32_t>(d);
    }
  }
  return p;
}

} // namespace

std::uint32_t gf_log(std::uint32_t s) {
  if (s == 0) return GF_NO_LOG;
  const log_tables &t = tables();
  const std::uint64_t n = CRC_GROUP_ORDER;
  std::uint64_t e = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t p = kFactors[i];
    std::uint32_t d = small_log(i, gf_power(s, n / p));
    if (d == p) return GF_NO_LOG;
    e = (e + t.basis[i] * d % n) % n;
  }
  if (gf_power(GF_X, e) != s) return GF_NO_LOG;
  return static_cast<std::uint32_t>(e);
}

bit_location bit_at_exponent(std::uint64_t e, std::uint64_t length) {
  if (e < 32) {
    const auto b = static_cast<std::uint32_t>(31U - e); // bit of the stored value, 0 = least significant
    return bit_location{BIT_IN_CRC, 3U - b / 8U, static_cast<std::uint8_t>(1U << (b % 8U))};
  }
  const std::uint64_t t = length * 8U - 1U - (e - 32U); // bits are fed least significant first
  return bit_location{BIT_IN_DATA, static_cast<std::uint32_t>(t / 8U), static_cast<std::uint8_t>(1U << (t % 8U))};
}

bit_location locate_bit(std::uint32_t syndrome, std::uint64_t length) {
  return locate_bit_by_log(gf_log(syndrome), length);
}

bit_location locate_bit_by_log(std::uint32_t log, std::uint64_t length) {
  bit_location none{BIT_NONE, 0, 0};
  if (log == GF_NO_LOG) return none;
  // Exponents 0..31 are the stored CRC's bits, 32..bits+31 the CRC'd bits.
  const std::uint64_t bits = length * 8U;
  const std::uint64_t last = bits + 31U;
  if (log > last) return none;
  if (std::uint64_t{log} + CRC_GROUP_ORDER <= last) return none; // two explanations
  return bit_at_exponent(log, length);
}

} // namespace chunkmend
