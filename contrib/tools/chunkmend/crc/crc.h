// The CRC-32 of PNG chunks, held as the running value before the final
// complement: it starts at 0xFFFFFFFF and a stored chunk CRC is its complement.
// Pure functions over zlib's CRC code and a copy of its table made at
// compile time; nothing else is read. On x86-64 CPUs with the carry-less
// multiply, crc_block folds longer blocks with it instead of calling zlib,
// for the same result (crc/crc_fold.h).
#ifndef CHUNKMEND_CRC_CRC_H
#define CHUNKMEND_CRC_CRC_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace chunkmend {

// The reflected CRC-32 polynomial: bit 31 is x^0, bit 0 is x^31.
constexpr std::uint32_t CRC_POLY_REFLECTED = 0xEDB88320U;

// The CRC of every byte value, the table zlib's crc32 uses, made at compile
// time: the look-up of every byte of every chunk needs no first-use check.
struct crc_byte_table {
  std::uint32_t of[256];
};
[[nodiscard]] constexpr crc_byte_table crc_byte_table_make() {
  crc_byte_table t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1U) ? CRC_POLY_REFLECTED : 0U);
    t.of[b] = c;
  }
  return t;
}
inline constexpr crc_byte_table CRC_BYTE_TABLE = crc_byte_table_make();

[[nodiscard]] inline std::uint32_t crc_one_byte(std::uint32_t crc, unsigned b) {
  return CRC_BYTE_TABLE.of[(crc ^ b) & 0xffU] ^ (crc >> 8);
}

// The running value after `count` more bytes (zlib's crc32 works on the
// complemented value): zlib's result whichever way it is computed, from any
// address and any `count`, 0 leaving `crc` as it is.
[[nodiscard]] std::uint32_t crc_block(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count);

// The running value after the four bytes of `type`, most significant first.
[[nodiscard]] std::uint32_t crc_init_4(std::uint32_t type);

} // namespace chunkmend

#endif
