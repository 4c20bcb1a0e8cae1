// The two ways crc_block computes, for crc.cpp and the tests that hold each
// to zlib's result on every machine; the contract is crc_block's (crc/crc.h).
#ifndef CHUNKMEND_CRC_CRC_FOLD_H
#define CHUNKMEND_CRC_CRC_FOLD_H

#include <cstddef>
#include <cstdint>

namespace chunkmend {

// Below one 16-byte lane there is nothing to fold, and crc_block leaves the
// bytes to zlib; from one lane on, the folding is already several times
// faster than zlib's tables.
constexpr std::size_t CRC_FOLD_MIN_BYTES = 16;

// Whether this CPU has the carry-less multiply and SSE4.1 the folding needs;
// always false off x86-64. Found once, on first use.
[[nodiscard]] bool crc_fold_supported();

// zlib's crc32_z over the running value: what every short block and every
// CPU without the instructions gets.
[[nodiscard]] std::uint32_t crc_block_portable(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count);

// The running value after `count` bytes by carry-less multiplication, any
// `count` (short ones go to crc_block_portable). Only when
// crc_fold_supported() is true.
[[nodiscard]] std::uint32_t crc_block_folded(std::uint32_t crc, const std::uint8_t *bytes, std::size_t count);

} // namespace chunkmend

#endif
