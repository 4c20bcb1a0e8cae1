#include "crc/crc_fold.h"

#include "crc/crc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace chunkmend {

namespace {

// x^n mod P in crc.h's reflected order (bit 31 is x^0).
constexpr std::uint32_t x_power_mod_p(unsigned n) {
  std::uint32_t r = 0x80000000U; // 1
  for (unsigned i = 0; i < n; ++i) r = (r >> 1) ^ ((r & 1U) ? CRC_POLY_REFLECTED : 0U);
  return r;
}

// The bit order of a lane: 16 message bytes loaded little-endian hold 128
// terms, bit k the coefficient of x^(127-k), so the low half is the earlier
// 64 bits. The carry-less product of a 64-bit half by a 33-bit constant whose
// bit j is x^(32-j) comes out in lane order times x^32; so multiplying a half
// by x^n takes the constant x^(n-32) mod P, one bit up in that order.
constexpr std::uint64_t multiplier(unsigned n) { return std::uint64_t{x_power_mod_p(n - 32U)} << 1; }

// Folding a lane over the next `bits` of the message moves its low half by
// x^(bits+64) and its high half by x^bits.
constexpr std::uint64_t kOver512Low = multiplier(512 + 64); // x^544 mod P: onto the lane four ahead
constexpr std::uint64_t kOver512High = multiplier(512);     // x^480
constexpr std::uint64_t kOver128Low = multiplier(128 + 64); // x^160: onto the next lane
constexpr std::uint64_t kOver128High = multiplier(128);     // x^96
// The last lane's reduction to 64 terms.
constexpr std::uint64_t kLow64By64 = multiplier(128); // x^96: 128 terms to 96, the low half onto the high
constexpr std::uint64_t kTop32By64 = multiplier(96);  // x^64: 96 terms to 64, the top 32 onto the rest

// Reverses the low `bits` bits of v.
constexpr std::uint64_t reflect(std::uint64_t v, unsigned bits) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < bits; ++i)
    if ((v >> i) & 1U) r |= std::uint64_t{1} << (bits - 1U - i);
  return r;
}

// P with its x^32 term, bit j the coefficient of x^(32-j).
constexpr std::uint64_t kP = (std::uint64_t{CRC_POLY_REFLECTED} << 1) | 1U;

// Barrett's quotient estimate floor(x^64 / P) in the same order as kP, by
// long division in the unreflected order.
constexpr std::uint64_t barrett_mu() {
  const std::uint64_t p = reflect(kP, 33); // bit i is x^i
  std::uint64_t remainder = 0, quotient = 0;
  for (int degree = 64; degree >= 0; --degree) { // the dividend's terms, only x^64 set
    remainder = (remainder << 1) | (degree == 64 ? 1U : 0U);
    quotient <<= 1;
    if ((remainder >> 32) & 1U) {
      remainder ^= p;
      quotient |= 1U;
    }
  }
  return reflect(quotient, 33);
}
constexpr std::uint64_t kMu = barrett_mu();

#if defined(__x86_64__)

#define CHUNKMEND_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

// lane * x^bits + next, for the `bits` the multipliers in `k` were made for
// (low half's in the low 64 bits, high half's in the high).
CHUNKMEND_FOLD_TARGET inline __m128i fold_into(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

CHUNKMEND_FOLD_TARGET inline __m128i load(const std::uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The running value after `count` bytes, a multiple of 16 and at least 16.
// From 64 bytes on, four lanes run side by side so that their multiplies
// overlap, each lane standing for the message so far at its place.
CHUNKMEND_FOLD_TARGET std::uint32_t fold(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count) {
  // The running value XORed onto the first 32 terms is the same as starting from it.
  __m128i a = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  const std::uint8_t *p = bytes + 16;
  const std::uint8_t *const end = bytes + count;
  const __m128i over128 = _mm_set_epi64x(static_cast<long long>(kOver128High), static_cast<long long>(kOver128Low));
  if (count >= 64) {
    __m128i b = load(bytes + 16), c = load(bytes + 32), d = load(bytes + 48);
    const __m128i over512 = _mm_set_epi64x(static_cast<long long>(kOver512High), static_cast<long long>(kOver512Low));
    for (p = bytes + 64; end - p >= 64; p += 64) {
      a = fold_into(a, over512, load(p));
      b = fold_into(b, over512, load(p + 16));
      c = fold_into(c, over512, load(p + 32));
      d = fold_into(d, over512, load(p + 48));
    }
    a = fold_into(a, over128, b);
    a = fold_into(a, over128, c);
    a = fold_into(a, over128, d);
  }
  for (; p != end; p += 16) a = fold_into(a, over128, load(p));

  // The running value is now a's 128 terms times x^32 mod P. Each step below
  // shortens them to fewer with the same remainder, the highest terms at
  // the lane's bit 0.
  const __m128i low32s = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i k = _mm_set_epi64x(static_cast<long long>(kLow64By64), static_cast<long long>(kTop32By64));
  // 128 bits to 96: the low half times x^64 onto the high half, which moves to the low end.
  a = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, k, 0x10));
  // 96 bits to 64: the top 32 terms times x^64 onto the other 64.
  a = _mm_xor_si128(_mm_srli_si128(a, 4), _mm_clmulepi64_si128(_mm_and_si128(a, low32s), k, 0x00));
  // Barrett: q = floor(top 32 terms * mu / x^32); the 64 terms minus q * P
  // leave the remainder in the lane's bits 32..63.
  const __m128i pm = _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kP));
  const __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low32s), pm, 0x10), low32s);
  a = _mm_xor_si128(a, _mm_clmulepi64_si128(q, pm, 0x00));
  return static_cast<std::uint32_t>(_mm_extract_epi32(a, 1));
}

#undef CHUNKMEND_FOLD_TARGET

#endif

} // namespace

bool crc_fold_supported() {
#if defined(__x86_64__)
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
#else
  return false;
#endif
}

std::uint32_t crc_block_folded(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count) {
#if defined(__x86_64__)
  if (count < CRC_FOLD_MIN_BYTES) return crc_block_portable(crc, bytes, count);
  const std::size_t folded = count & ~std::size_t{15};
  // The last 15 bytes at most: a call into zlib would cost more than the table.
  crc = fold(crc, bytes, folded);
  for (std::size_t i = folded; i < count; ++i) crc = crc_one_byte(crc, bytes[i]);
  return crc;
#else
  return crc_block_portable(crc, bytes, count);
#endif
}

} // namespace chunkmend
