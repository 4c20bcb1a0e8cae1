// What a chunk type is: the test every type must pass, and the types the PNG
// standard and its registered extensions define.
//
// Pure functions of the type word (first type byte most significant).
#ifndef CHUNKMEND_PNG_CHUNK_TYPE_H
#define CHUNKMEND_PNG_CHUNK_TYPE_H

#include <cstdint>

namespace chunkmend {

// Every byte an ASCII letter and the third one upper case.
[[nodiscard]] bool chunk_type_valid(std::uint32_t type);

// A chunk header that a search over the bytes may take: a length below
// 2^31-1 (a length field of 2^31-1 after a chance CRC match is more likely
// data than a header) and a valid type.
[[nodiscard]] bool chunk_header_plausible(std::uint32_t length, std::uint32_t type);

// One of the standard's chunks (third edition included) or a registered
// extension: a name a writer chose on purpose, which a bit repair must never
// change into another.
[[nodiscard]] bool chunk_type_registered(std::uint32_t type);

} // namespace chunkmend

#endif
