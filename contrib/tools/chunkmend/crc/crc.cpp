/*
 * Extends a running CRC by a block, folding from 16 bytes on where the CPU can and calling zlib
 * otherwise.
 */
#include "crc/crc.h"

#include "crc/crc_fold.h"

namespace chunkmend {

std::uint32_t crc_block_portable(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count) {
  // Given a null pointer, crc32_z returns its initial value 0 and would lose the running one.
  if (count == 0) return crc;
  return ~static_cast<std::uint32_t>(crc32_z(~crc & 0xFFFFFFFFUL, bytes, count));
}

std::uint32_t crc_block(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count) {
  if (count >= CRC_FOLD_MIN_BYTES && crc_fold_supported()) return crc_block_folded(crc, bytes, count);
  return crc_block_portable(crc, bytes, count);
}

std::uint32_t crc_init_4(std::uint32_t type) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (int shift = 24; shift >= 0; shift -= 8) crc = crc_one_byte(crc, (type >> shift) & 0xffU);
  return crc;
}

} // namespace chunkmend
