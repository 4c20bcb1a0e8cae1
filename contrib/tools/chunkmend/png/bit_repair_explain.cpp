/*
 * Turns a CRC syndrome into the bytes and masks to put back, numbering the four type bytes 0 to 3
 * and the data from 4. explain finds the changes, type_after applies those that fall in the type,
 * and the small predicates limit the chunk lengths at which a finding may be relied on.
 */
#include "png/bit_repair_parts.h"

#include "crc/bit_locate.h"
#include "crc/pattern_locate.h"
#include "io/file.h"

namespace chunkmend {

namespace repair {

unsigned bit_number(std::uint32_t mask) {
  unsigned n = 0;
  while ((mask & 1U) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

unsigned popcount(std::uint32_t v) {
  unsigned n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

bool content_checked(std::uint32_t type) {
  return type == CHUNK_IHDR || type == CHUNK_PLTE || type == CHUNK_IDAT || type == CHUNK_zTXt ||
         type == CHUNK_iCCP || type == CHUNK_iTXt;
}

bool pattern_sure(std::uint32_t length) { return 4ULL + length <= CRC_THREE_BITS_SURE_BYTES; }

bool bit_sure(std::uint32_t length) { return 4ULL + length <= CRC_ONE_BIT_SURE_BYTES; }

std::uint32_t type_with(std::uint32_t type, std::uint32_t byte, std::uint8_t mask) {
  // Byte 0 is the most significant: byte 1 with mask 0x20 is shifted by 16 and flips 0x00200000.
  return type ^ (std::uint32_t{mask} << (8U * (3U - byte)));
}

// A count of -1 or 0 leaves the type as it was, so explain's result can be passed on without a
// test.
std::uint32_t type_after(std::uint32_t type, const change *changes, int count) {
  for (int i = 0; i < count; ++i)
    if (changes[i].byte < 4) type = type_with(type, changes[i].byte, changes[i].mask);
  return type;
}

int explain(std::uint32_t syndrome, std::uint32_t log, std::uint32_t type, std::uint32_t length, change out[2],
            bool *whole_byte, bool *pattern) {
  *whole_byte = false;
  *pattern = false;
  const bit_location at = locate_bit_by_log(log, 4ULL + length);
  if (at.where == BIT_IN_CRC) return 0;
  if (at.where == BIT_IN_DATA) {
    out[0] = change{at.byte, at.mask};
    return 1;
  }
  if (type == CHUNK_IDAT || 4ULL + length > CRC_TWO_BITS_SURE_BYTES) return -1;
  *pattern = true;
  const two_bit_location two = locate_two_bits(syndrome, 4ULL + length);
  if (two.found) {
    // A bit in the CRC field is dropped, so the count can be 0 or 1 with *pattern still true.
    int count = 0;
    for (const bit_location &bit : two.bits)
      if (bit.where == BIT_IN_DATA) out[count++] = change{bit.byte, bit.mask};
    return count;
  }
  const byte_location one = locate_byte(syndrome, 4ULL + length);
  if (!one.found) return -1;
  out[0] = change{one.byte, one.mask};
  *whole_byte = true;
  return 1;
}

} // namespace repair

} // namespace chunkmend
