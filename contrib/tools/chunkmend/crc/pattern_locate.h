// Locating two flipped bits, or one overwritten byte, from a small chunk's
// CRC syndrome.
//
// Up to CRC_TWO_BITS_SURE_BYTES CRC'd bytes (type and data), every pattern of
// one or two flipped bits anywhere in a chunk, its stored CRC included, and
// every change of one byte of its type or data has a syndrome of its own:
// CRC-32's shortest multiple of P with four terms spans 3007 bits, and the
// tests sort every syndrome of those patterns for every length up to the
// bound and one byte past it. So the one pattern found is the only one.
//
// Finding it is one look-up per position in a table of x^e for every
// exponent of such a chunk (built once, on first use): for two bits, the
// syndrome plus x^e for each e; for a byte j from the end, the syndrome
// times x^(-8j) among the syndromes of the 255 changes of the last byte.
//
// Pure functions of their arguments apart from that constant table; no I/O.
#ifndef CHUNKMEND_CRC_PATTERN_LOCATE_H
#define CHUNKMEND_CRC_PATTERN_LOCATE_H

#include <cstdint>
#include <type_traits>

#include "crc/bit_locate.h"

namespace chunkmend {

constexpr std::uint32_t CRC_TWO_BITS_SURE_BYTES = 371;

// Up to this many CRC'd bytes no three flipped bits have the syndrome of one,
// two or one byte's change either (the tests find the shortest chunk where
// they do: 34 bytes). In a longer chunk three flips can be taken for two, so
// what these locators find there needs another check to be trusted.
constexpr std::uint32_t CRC_THREE_BITS_SURE_BYTES = 33;

struct two_bit_location {
  int found;               // 0: none, or the chunk is too long
  bit_location bits[2];    // BIT_IN_CRC or BIT_IN_DATA each, the first nearer the chunk's start
};
static_assert(std::is_trivially_copyable_v<two_bit_location>, "plain record");

struct byte_location {
  int found;               // 0: none, or the chunk is too long
  std::uint32_t byte;      // index in the CRC'd bytes, type first
  std::uint8_t mask;       // what the stored byte differs by (XOR)
};
static_assert(std::is_trivially_copyable_v<byte_location>, "plain record");

// The two flipped bits that explain `syndrome` (as for locate_bit) in a
// chunk of `length` CRC'd bytes, at most CRC_TWO_BITS_SURE_BYTES.
[[nodiscard]] two_bit_location locate_two_bits(std::uint32_t syndrome, std::uint64_t length);

// The one byte of the CRC'd bytes whose change explains `syndrome`, in a
// chunk of `length` CRC'd bytes, at most CRC_TWO_BITS_SURE_BYTES.
[[nodiscard]] byte_location locate_byte(std::uint32_t syndrome, std::uint64_t length);

// The syndrome of a change `mask` of the byte `j` bytes before the end of the
// CRC'd bytes (0: the last one).
[[nodiscard]] std::uint32_t byte_syndrome(std::uint64_t j, std::uint8_t mask);

} // namespace chunkmend

#endif
