/*
 * Explains a small chunk's syndrome by look-up instead of a logarithm. The first locator call that
 * gets past the argument checks builds tables of the powers of x, their exponents and the last
 * byte's 255 changes, which later calls share read-only. Each locator then tries every position in
 * the chunk and answers only if exactly one match turns up.
 */
#include "crc/pattern_locate.h"

#include <array>

namespace chunkmend {

namespace {

constexpr std::uint32_t kExponents = 8U * CRC_TWO_BITS_SURE_BYTES + 32U;

// Open addressing, syndrome to exponent + 1 (0: empty).
template <std::size_t Slots> struct log_table {
  std::array<std::uint32_t, Slots> key{};
  std::array<std::uint32_t, Slots> value{};

  // The product's top 13 bits give 0..8191; the 1024-slot table keeps the low ten of them.
  static std::size_t slot(std::uint32_t s) { return (s * 0x9E3779B1U) >> 19; }
  void put(std::uint32_t s, std::uint32_t v) {
    // Ends because neither table fills: 3000 of 8192 slots and 255 of 1024 are taken.
    std::size_t i = slot(s) % Slots;
    while (value[i] != 0) i = (i + 1) % Slots;
    key[i] = s;
    value[i] = v + 1;
  }
  // The value, or -1.
  std::int64_t get(std::uint32_t s) const {
    for (std::size_t i = slot(s) % Slots; value[i] != 0; i = (i + 1) % Slots)
      if (key[i] == s) return std::int64_t{value[i]} - 1;
    return -1;
  }
};

struct tables {
  std::array<std::uint32_t, kExponents> power{}; // x^e
  log_table<8192> exponent;                      // x^e -> e
  log_table<1024> last_byte;                     // syndrome of a change of the last byte -> the change
  std::uint32_t x_minus_8 = 0;
};

const tables &the_tables() {
  static const tables t = [] {
    tables n;
    std::uint32_t v = 0x80000000U; // 1
    for (std::uint32_t e = 0; e < kExponents; ++e, v = gf_multiply(v, GF_X)) {
      n.power[e] = v;
      n.exponent.put(v, e);
    }
    for (unsigned mask = 1; mask < 256; ++mask) {
      std::uint32_t s = 0;
      // Bit 7 of the last byte has exponent 32, bit 0 has 39.
      for (unsigned b = 0; b < 8; ++b)
        if (mask & (1U << b)) s ^= n.power[39U - b];
      n.last_byte.put(s, mask);
    }
    n.x_minus_8 = gf_power(GF_X, CRC_GROUP_ORDER - 8U);
    return n;
  }();
  return t;
}

} // namespace

std::uint32_t byte_syndrome(std::uint64_t j, std::uint8_t mask) {
  std::uint32_t s = 0;
  for (unsigned b = 0; b < 8; ++b)
    if (mask & (1U << b)) s ^= bit_syndrome(8U * j + 7U - b);
  return s;
}

two_bit_location locate_two_bits(std::uint32_t syndrome, std::uint64_t length) {
  two_bit_location none{};
  if (syndrome == 0 || length > CRC_TWO_BITS_SURE_BYTES) return none;
  const tables &t = the_tables();
  const auto n = static_cast<std::uint32_t>(8U * length + 32U);
  two_bit_location found{};
  int count = 0;
  for (std::uint32_t e = 0; e < n; ++e) {
    const std::int64_t other = t.exponent.get(syndrome ^ t.power[e]);
    // Flips at exponents 5 and 40 count once: e = 5 finds 40, while e = 40 finds 5 and skips it,
    // as it does a miss (-1). Exponents from n on lie outside this chunk.
    if (other <= e || other >= n) continue;
    // The higher exponent is nearer the chunk's start.
    found = two_bit_location{1, {bit_at_exponent(static_cast<std::uint64_t>(other), length), bit_at_exponent(e, length)}};
    ++count;
  }
  return count == 1 ? found : none;
}

byte_location locate_byte(std::uint32_t syndrome, std::uint64_t length) {
  byte_location none{};
  if (syndrome == 0 || length > CRC_TWO_BITS_SURE_BYTES) return none;
  const tables &t = the_tables();
  byte_location found{};
  int count = 0;
  std::uint32_t shifted = syndrome;
  // Each x^-8 moves a change one byte nearer the end, so after j steps byte j from the end looks
  // like the last.
  for (std::uint64_t j = 0; j < length; ++j, shifted = gf_multiply(shifted, t.x_minus_8)) {
    const std::int64_t mask = t.last_byte.get(shifted);
    if (mask < 0) continue;
    found = byte_location{1, static_cast<std::uint32_t>(length - 1U - j), static_cast<std::uint8_t>(mask)};
    ++count;
  }
  return count == 1 ? found : none;
}

} // namespace chunkmend
