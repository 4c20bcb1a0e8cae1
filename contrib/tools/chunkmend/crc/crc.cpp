#include "crc/crc.h"

#include <zlib.h>

#include <array>

namespace chunkmend {

namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();


} // namespace

const std::uint32_t crc_table[256] = {
#define ROW(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

std::uint32_t crc_block(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count) {
  if (count == 0) return crc;
  return ~static_cast<std::uint32_t>(crc32_z(~crc & 0xFFFFFFFFUL, bytes, count));
}

std::uint32_t crc_init_4(std::uint32_t type) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (int shift = 24; shift >= 0; shift -= 8) crc = crc_one_byte(crc, (type >> shift) & 0xffU);
  return crc;
}

} // namespace chunkmend
