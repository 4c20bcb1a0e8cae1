// The check of one zlib stream: a pass with the declared window, then a
// search for the smallest window that decodes when the stream was too far
// back, had a wrong check value, or --optimize is set.
#ifndef CHUNKMEND_ZCHECK_WINDOW_SEARCH_H
#define CHUNKMEND_ZCHECK_WINDOW_SEARCH_H

#include <cstdint>

#include "bignum/uarb.h"

namespace chunkmend {

struct file;

// 1 when the stream decodes (repairs recorded in the chunk record), else 0.
// Prints exactly one summary line. The input must be at the stream's first
// byte, `offset` bytes into the chunk data; it is left wherever the last pass
// stopped. Sets TOO_FAR_BACK.
[[nodiscard]] int zlib_check(struct file *file, std::uint32_t offset);
// The smallest window, 8..15 bits, that holds `size` bytes.
[[nodiscard]] int max_window_bits(uarbc size, int digits);

} // namespace chunkmend

#endif
