// IHDR validation and the exact size of the decompressed image data.
#ifndef CHUNKMEND_PNG_IMAGE_SIZE_H
#define CHUNKMEND_PNG_IMAGE_SIZE_H

namespace chunkmend {

struct file;

// Reads the seven IHDR fields of `file` (filled by the chunk reader) and checks
// them in this order, stopping the file through stop_invalid at the first bad
// one: "IHDR: colour type", "IHDR: bit depth", "IHDR: width", "IHDR: height",
// "IHDR: compression method", "IHDR: filter method", "IHDR: interlace method".
// On success stores in image_bytes/image_digits (1..5 digits) the number of
// bytes every row of every pass needs, filter bytes included.
void calc_image_size(struct file *file);

} // namespace chunkmend

#endif
