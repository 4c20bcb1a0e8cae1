// IHDR validation and the exact size of the decompressed image data.
#ifndef CHUNKMEND_PNG_IMAGE_SIZE_H
#define CHUNKMEND_PNG_IMAGE_SIZE_H

#include <cstdint>

#include "bignum/uarb.h"
#include "io/ihdr.h"

namespace chunkmend {

struct file;

// The 13 data bytes of an IHDR chunk.
[[nodiscard]] ihdr_fields ihdr_parse(const std::uint8_t data[13]);
// The checks of calc_image_size without stopping: the message of the first
// that fails, or null with the image data size in bytes/digits.
[[nodiscard]] const char *ihdr_image_size(const ihdr_fields *ihdr, udigit bytes[5], int *digits);

// Reads `file->ihdr` (filled by the chunk reader) and checks its fields in
// this order, stopping the file through stop_invalid at the first bad
// one: "IHDR: colour type", "IHDR: bit depth", "IHDR: width", "IHDR: height",
// "IHDR: compression method", "IHDR: filter method", "IHDR: interlace method".
// On success stores in image_bytes/image_digits (1..5 digits) the number of
// bytes every row of every pass needs, filter bytes included.
void calc_image_size(struct file *file);

} // namespace chunkmend

#endif
