// IHDR validation and the exact size of the decompressed image data.
#ifndef CHUNKMEND_PNG_IMAGE_SIZE_H
#define CHUNKMEND_PNG_IMAGE_SIZE_H

#include <cstdint>

#include "bignum/uarb.h"

namespace chunkmend {

struct file;

// The seven IHDR fields, as stored.
struct ihdr_fields {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
  std::uint8_t compression_method;
  std::uint8_t filter_method;
  std::uint8_t interlace_method;
};

// The 13 data bytes of an IHDR chunk.
[[nodiscard]] ihdr_fields ihdr_parse(const std::uint8_t data[13]);
// The checks of calc_image_size without stopping: the message of the first
// that fails, or null with the image data size in bytes/digits.
[[nodiscard]] const char *ihdr_image_size(const ihdr_fields *ihdr, udigit bytes[5], int *digits);

// Reads the seven IHDR fields of `file` (filled by the chunk reader) and checks
// them in this order, stopping the file through stop_invalid at the first bad
// one: "IHDR: colour type", "IHDR: bit depth", "IHDR: width", "IHDR: height",
// "IHDR: compression method", "IHDR: filter method", "IHDR: interlace method".
// On success stores in image_bytes/image_digits (1..5 digits) the number of
// bytes every row of every pass needs, filter bytes included.
void calc_image_size(struct file *file);

} // namespace chunkmend

#endif
