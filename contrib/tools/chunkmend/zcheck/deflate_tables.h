// RFC 1951's length and distance codes (3.2.5), kept once for the stream's
// scan and the self-check's fixture writer: for each code, the base value
// and the count of extra bits read after it; the fixed Huffman codes, for
// them and the salvage's tail. And the windows a zlib header
// may declare (RFC 1950): 2^8 to 2^15 bytes. Nothing here reads, prints or
// stops.
#ifndef CHUNKMEND_ZCHECK_DEFLATE_TABLES_H
#define CHUNKMEND_ZCHECK_DEFLATE_TABLES_H

#include <cstdint>

namespace chunkmend {

// Length codes 257..285, indexed from 0.
inline constexpr std::uint16_t deflate_length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                          15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::uint8_t deflate_length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0..29.
inline constexpr std::uint16_t deflate_distance_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::uint8_t deflate_distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed Huffman codes (3.2.6). A literal/length symbol's code, 0..287,
// most significant bit first, as the RFC writes it, and its length.
struct deflate_code {
  std::uint32_t code;
  unsigned length;
};
[[nodiscard]] constexpr deflate_code fixed_literal_code(unsigned symbol) {
  if (symbol < 144) return {0x30U + symbol, 8};
  if (symbol < 256) return {0x190U + (symbol - 144U), 9};
  if (symbol < 280) return {symbol - 256U, 7};
  return {0xC0U + (symbol - 280U), 8};
}
// A distance symbol's code is the symbol itself, in this many bits.
constexpr unsigned FIXED_DISTANCE_BITS = 5;

// What smallest_window_bits gives past the largest window's 32768 bytes.
enum window_edge : int {
  WINDOW_LARGEST = 15, // a stream's output size: the largest window serves any stream
  WINDOW_NONE = 16     // a match distance: no window holds it
};

// The smallest window, 8..15 bits, that holds `bytes` bytes; past 32768, `edge`.
[[nodiscard]] constexpr int smallest_window_bits(std::uint64_t bytes, window_edge edge) {
  if (bytes > 32768U) return edge;
  int bits = 8;
  while ((std::uint64_t{1} << bits) < bytes) ++bits;
  return bits;
}

} // namespace chunkmend

#endif
