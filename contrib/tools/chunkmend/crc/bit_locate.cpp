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

// What every logarithm needs and no syndrome changes. Squaring is linear
// over GF(2), so s^(2^(2^k)) is the XOR of four looked-up images, one per
// byte of s, for a fraction of a multiplication. For each factor p, with
// g = x^((2^32-1)/p) of order p: the powers of g below p, and for 65537
// baby steps g^j, j < kBaby, sorted, and the giant step g^(-kBaby). x^e
// from the bytes of e, to prove a result.
constexpr std::uint32_t kBaby = 4096;
struct log_tables {
  std::uint32_t squared[5][4][256]; // [k][byte place][byte]: image under s -> s^(2^(2^k))
  std::uint32_t x_power[4][256];    // [place][byte]: x^(byte * 2^(8 place))
  std::uint32_t small[4][257];      // [i][d]: g^d for the factor kFactors[i]
  std::uint64_t basis[5];           // Chinese remainder: 1 mod its factor, 0 mod the others
  std::array<std::uint64_t, kBaby> baby;
  std::uint32_t giant;
};

bool build(log_tables *t) {
  for (unsigned k = 0; k < 5; ++k)
    for (unsigned place = 0; place < 4; ++place) {
      std::uint32_t(&image)[256] = t->squared[k][place];
      image[0] = 0;
      for (unsigned b = 0; b < 8; ++b) {
        std::uint32_t v = 1U << (8U * place + b);
        for (unsigned i = 0; i < (1U << k); ++i) v = gf_multiply(v, v);
        // Every byte with b as its top bit: the image of the bit and of the rest.
        for (unsigned low = 0; low < (1U << b); ++low) image[(1U << b) | low] = v ^ image[low];
      }
    }
  std::uint32_t step = GF_X; // x^(2^(8 place))
  for (unsigned place = 0; place < 4; ++place) {
    std::uint32_t v = 0x80000000U;
    for (unsigned byte = 0; byte < 256; ++byte, v = gf_multiply(v, step)) t->x_power[place][byte] = v;
    step = v;
  }
  std::uint32_t g[5];
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t cofactor = CRC_GROUP_ORDER / kFactors[i];
    g[i] = gf_power(GF_X, cofactor);
    t->basis[i] = cofactor * mod_inverse(cofactor % kFactors[i], kFactors[i]) % CRC_GROUP_ORDER;
  }
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = 0x80000000U;
    for (std::uint32_t d = 0; d < kFactors[i]; ++d, v = gf_multiply(v, g[i])) t->small[i][d] = v;
  }
  std::uint32_t v = 0x80000000U;
  for (std::uint32_t j = 0; j < kBaby; ++j, v = gf_multiply(v, g[4])) t->baby[j] = (std::uint64_t{v} << 32) | j;
  std::sort(t->baby.begin(), t->baby.end());
  t->giant = gf_power(g[4], kFactors[4] - kBaby);
  return true;
}

const log_tables &tables() {
  static log_tables t; // zero until built, which every caller waits for
  static const bool built = build(&t);
  (void)built;
  return t;
}

// v^(2^(2^k)).
std::uint32_t squared(const log_tables &t, unsigned k, std::uint32_t v) {
  const auto &m = t.squared[k];
  return m[0][v & 0xFFU] ^ m[1][(v >> 8) & 0xFFU] ^ m[2][(v >> 16) & 0xFFU] ^ m[3][v >> 24];
}

// For v = s^c with c below 2^w (w = 2^k): s^(c * (1 + 2^w + 2^2w + ...)),
// c repeated up to 32 bits.
std::uint32_t repeated(const log_tables &t, std::uint32_t v, unsigned k) {
  for (; k < 5; ++k) v = gf_multiply(squared(t, k, v), v);
  return v;
}

std::uint32_t power_of_x(const log_tables &t, std::uint32_t e) {
  return gf_multiply(gf_multiply(t.x_power[0][e & 0xFFU], t.x_power[1][(e >> 8) & 0xFFU]),
                     gf_multiply(t.x_power[2][(e >> 16) & 0xFFU], t.x_power[3][e >> 24]));
}

// d in [0, p) with g^d == h, for the i-th factor p and its g; p when there
// is none.
std::uint32_t small_log(const log_tables &t, int i, std::uint32_t h) {
  const std::uint32_t p = kFactors[i];
  if (i < 4) {
    for (std::uint32_t d = 0; d < p; ++d)
      if (t.small[i][d] == h) return d;
    return p;
  }
  // Giant steps h * g^(-kBaby k) against the baby steps; 16 * kBaby + kBaby > 65537.
  std::uint32_t y = h;
  for (std::uint32_t k = 0; k <= p / kBaby; ++k, y = gf_multiply(y, t.giant)) {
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
  // s^((2^32-1)/p) for each factor p: the exponents repeat a short pattern,
  // 0x55555555, 0x33333333, 0x0F0F0F0F, 0x00FF00FF and 0x0000FFFF.
  const std::uint32_t s3 = gf_multiply(squared(t, 0, s), s);
  const std::uint32_t s5 = gf_multiply(squared(t, 1, s), s);
  const std::uint32_t s15 = gf_multiply(squared(t, 1, s3), s3);
  const std::uint32_t s255 = gf_multiply(squared(t, 2, s15), s15);
  const std::uint32_t h[5] = {repeated(t, s5, 2), repeated(t, s3, 2), repeated(t, s15, 3), repeated(t, s255, 4),
                              gf_multiply(squared(t, 3, s255), s255)};
  const std::uint64_t n = CRC_GROUP_ORDER;
  std::uint64_t e = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t d = small_log(t, i, h[i]);
    if (d == kFactors[i]) return GF_NO_LOG;
    e = (e + t.basis[i] * d % n) % n;
  }
  if (power_of_x(t, static_cast<std::uint32_t>(e)) != s) return GF_NO_LOG;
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
