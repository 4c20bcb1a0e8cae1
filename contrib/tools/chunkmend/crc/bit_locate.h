// Locating one flipped bit from a chunk's CRC syndrome.
//
// The CRC-32 is linear: for two messages of the same length, the XOR of their
// CRCs is the CRC, without the initial and final complements, of their XOR.
// So the syndrome (stored CRC XOR computed CRC) of a chunk with one flipped
// bit depends only on that bit's distance k from the end of the CRC'd bytes:
// it is x^(32+k) modulo the CRC polynomial, and a flip in the stored CRC field
// itself gives one of x^0..x^31, a single set bit. Finding k is a discrete
// logarithm in GF(2)[x]/P, taken here by Pohlig-Hellman over the factors of
// 2^32-1 (3, 5, 17, 257, 65537) with a baby-step giant-step for the largest:
// a few dozen 32-bit field multiplications and table look-ups whatever the
// chunk's size, and no pass over its data at all.
//
// x has order 2^32-1 modulo P (the tests prove it), so positions repeat after
// 2^32-1 bits. Messages of up to 2^32-33 bits (536870907 bytes) have one
// distinct syndrome per bit, the CRC field included; in longer ones a
// syndrome can have more than one explanation, and then none is given.
//
// Pure functions of their arguments apart from constant tables built on first
// use; no I/O.
#ifndef CHUNKMEND_CRC_BIT_LOCATE_H
#define CHUNKMEND_CRC_BIT_LOCATE_H

#include <cstdint>
#include <type_traits>

#include "crc/crc.h"

namespace chunkmend {

// The multiplicative group of GF(2)[x]/P.
constexpr std::uint32_t CRC_GROUP_ORDER = 0xFFFFFFFFU;

enum : int {
  BIT_NONE = 0,    // no single bit explains the syndrome, or more than one does
  BIT_IN_CRC = 1,  // one bit of the stored CRC field
  BIT_IN_DATA = 2  // one bit of the CRC'd bytes (chunk type and data)
};

struct bit_location {
  int where;               // BIT_*
  std::uint32_t byte;      // BIT_IN_DATA: index in the CRC'd bytes, type first
                           // BIT_IN_CRC: index in the stored CRC field, 0..3
  std::uint8_t mask;       // the flipped bit of that byte (1 << bit number)
};
static_assert(std::is_trivially_copyable_v<bit_location>, "plain record");

// Up to this many CRC'd bytes (type and data) no two flipped bits anywhere
// in a chunk, its stored CRC included, have the syndrome of one bit: the
// shortest multiple of P with three terms, 1 + x^41678 + x^91639, spans 91640
// bits (the tests find it), and 11450 * 8 + 32 bits are fewer. In a longer
// chunk with nothing else to check it by, one bit named by the CRC may be a
// third bit of two flips.
constexpr std::uint32_t CRC_ONE_BIT_SURE_BYTES = 11450;

// Field arithmetic in the reflected representation: a * b mod P, x^e mod P.
[[nodiscard]] std::uint32_t gf_multiply(std::uint32_t a, std::uint32_t b);
[[nodiscard]] std::uint32_t gf_power(std::uint32_t a, std::uint64_t e);
// The element x.
constexpr std::uint32_t GF_X = 0x40000000U;

// The syndrome of one flipped bit `distance` bits before the end of the CRC'd
// bytes (the last bit fed to the CRC, bit 7 of the last byte, is distance 0).
[[nodiscard]] std::uint32_t bit_syndrome(std::uint64_t distance);

// gf_log's result for s == 0, which has no logarithm.
constexpr std::uint32_t GF_NO_LOG = 0xFFFFFFFFU;

// e in [0, 2^32-1) with x^e == s, or GF_NO_LOG for s == 0.
[[nodiscard]] std::uint32_t gf_log(std::uint32_t s);

// The bit of exponent `e` (x^e in the syndrome) of a chunk of `length` CRC'd
// bytes: 0..31 the stored CRC field, 32..8*length+31 the CRC'd bytes from
// the end. `e` must be below 8 * length + 32.
[[nodiscard]] bit_location bit_at_exponent(std::uint64_t e, std::uint64_t length);

// Where one flipped bit explains `syndrome` = stored CRC XOR computed CRC
// (both as the 32-bit values of the file's CRC field, after the final
// complement) for `length` CRC'd bytes (4 type bytes + data, at most
// 4 + 2^31 - 1). A zero syndrome is BIT_NONE.
[[nodiscard]] bit_location locate_bit(std::uint32_t syndrome, std::uint64_t length);

// locate_bit for a syndrome whose logarithm, `log` = gf_log(syndrome), the
// caller has taken: the logarithm is nearly all of locate_bit's cost, and a
// chunk's one syndrome meets several questions.
[[nodiscard]] bit_location locate_bit_by_log(std::uint32_t log, std::uint64_t length);

} // namespace chunkmend

#endif
