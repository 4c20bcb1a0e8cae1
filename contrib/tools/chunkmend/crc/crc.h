// The CRC-32 of PNG chunks, held as the running value before the final
// complement: it starts at 0xFFFFFFFF and a stored chunk CRC is its complement.
// Pure functions over zlib's CRC code and table; nothing else is read.
#ifndef CHUNKMEND_CRC_CRC_H
#define CHUNKMEND_CRC_CRC_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace chunkmend {

// zlib's table of the CRC of every byte value.
[[nodiscard]] inline const z_crc_t *crc_table() {
  static const z_crc_t *const table = get_crc_table();
  return table;
}

[[nodiscard]] inline std::uint32_t crc_one_byte(std::uint32_t crc, unsigned b) {
  return static_cast<std::uint32_t>(crc_table()[(crc ^ b) & 0xffU]) ^ (crc >> 8);
}

// The running value after `count` more bytes (zlib's crc32 works on the
// complemented value).
[[nodiscard]] std::uint32_t crc_block(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count);

// The running value after the four bytes of `type`, most significant first.
[[nodiscard]] std::uint32_t crc_init_4(std::uint32_t type);

} // namespace chunkmend

#endif
