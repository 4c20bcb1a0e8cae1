// The CRC-32 of PNG chunks, held as the running value before the final
// complement: it starts at 0xFFFFFFFF and a stored chunk CRC is its complement.
#ifndef CHUNKMEND_CRC_CRC_H
#define CHUNKMEND_CRC_CRC_H

#include <cstddef>
#include <cstdint>

namespace chunkmend {

extern const std::uint32_t crc_table[256];

[[nodiscard]] inline std::uint32_t crc_one_byte(std::uint32_t crc, unsigned b) {
  return crc_table[(crc ^ b) & 0xffU] ^ (crc >> 8);
}

// The running value after `count` more bytes (zlib's crc32 works on the
// complemented value).
[[nodiscard]] std::uint32_t crc_block(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count);

// The running value after the four bytes of `type`, most significant first.
[[nodiscard]] std::uint32_t crc_init_4(std::uint32_t type);

} // namespace chunkmend

#endif
