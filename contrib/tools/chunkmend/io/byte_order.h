// PNG's byte order: lengths, CRCs, IHDR numbers and chunk types read as one
// word have their most significant byte first. The one reader of such a word
// from bytes in memory, for this layer and every one above; it reads only the
// four bytes it is given.
#ifndef CHUNKMEND_IO_BYTE_ORDER_H
#define CHUNKMEND_IO_BYTE_ORDER_H

#include <cstdint>

namespace chunkmend {

// The word of b[0..3], b[0] most significant; bytes or characters (a chunk
// type's name), at compile time too.
template <typename Byte>
[[nodiscard]] constexpr std::uint32_t be32(const Byte *b) {
  static_assert(sizeof(Byte) == 1, "a byte at a time");
  return (std::uint32_t{static_cast<std::uint8_t>(b[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(b[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(b[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(b[3])};
}

} // namespace chunkmend

#endif
