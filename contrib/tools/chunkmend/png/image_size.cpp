#include "png/image_size.h"

#include <cassert>
#include <cstdint>

#include "bignum/uarb.h"
#include "io/byte_order.h"
#include "io/file_report.h"
#include "io/file.h"

namespace chunkmend {

namespace {

// Bytes of one filtered row of `pixels` pixels, the filter-type byte included.
// pixels * 64 + 7 stays below 2^37, so three digits hold every step.
int row_bytes(udigit (&row)[3], std::uint32_t pixels, udigit bits_per_pixel) {
  udigit count[2];
  int row_digits = uarb_set(row, 7);
  const int count_digits = uarb_set(count, pixels);
  row_digits = uarb_mult_digit(row, row_digits, count, count_digits, bits_per_pixel);
  row_digits = uarb_shift(row, row_digits, 3);
  return uarb_inc(row, row_digits, 1);
}

// Bits per pixel, or 0 when the bit depth is not allowed for the colour type;
// -1 for an unknown colour type.
int bits_per_pixel(std::uint8_t colour_type, std::uint8_t bit_depth) {
  const int depth = bit_depth;
  switch (colour_type) {
  case 0:
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 ? depth : 0;
  case 2:
    return depth == 8 || depth == 16 ? 3 * depth : 0;
  case 3:
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 ? depth : 0;
  case 4:
    return depth == 8 || depth == 16 ? 2 * depth : 0;
  case 6:
    return depth == 8 || depth == 16 ? 4 * depth : 0;
  default:
    return -1;
  }
}

} // namespace

ihdr_fields ihdr_parse(const std::uint8_t data[13]) {
  return ihdr_fields{be32(data), be32(data + 4), data[8], data[9], data[10], data[11], data[12]};
}

const char *ihdr_image_size(const ihdr_fields *ihdr, udigit bytes[5], int *digits_out) {
  const int bpp = bits_per_pixel(ihdr->colour_type, ihdr->bit_depth);
  if (bpp < 0) return "IHDR: colour type";
  if (bpp == 0) return "IHDR: bit depth";
  if (ihdr->width == 0 || ihdr->width > PNG_UINT31_MAX) return "IHDR: width";
  if (ihdr->height == 0 || ihdr->height > PNG_UINT31_MAX) return "IHDR: height";
  if (ihdr->compression_method != 0) return "IHDR: compression method";
  if (ihdr->filter_method != 0) return "IHDR: filter method";
  if (ihdr->interlace_method > 1) return "IHDR: interlace method";

  const auto pixel_bits = static_cast<udigit>(bpp);
  udigit row[3];
  int digits = 0;

  if (ihdr->interlace_method == 0) {
    const int row_digits = row_bytes(row, ihdr->width, pixel_bits);
    digits = uarb_mult32(bytes, 0, row, row_digits, ihdr->height);
  } else {
    // Adam7: pass p starts at column sc and row sr and steps by 2^cs and 2^rs.
    for (unsigned pass = 0; pass < 7; ++pass) {
      const unsigned cs = pass <= 1 ? 3U : (7U - pass) >> 1;
      const unsigned sc = ((pass & 1U) << (3U - ((pass + 1U) >> 1))) & 7U;
      const std::uint32_t pw = (ihdr->width + (1U << cs) - 1U - sc) >> cs;
      // A pass without columns has no rows either, so no filter bytes.
      if (pw == 0)
        continue;
      const unsigned rs = pass <= 2 ? 3U : (8U - pass) >> 1;
      const unsigned sr = ((~pass & 1U) << (3U - (pass >> 1))) & 7U;
      const std::uint32_t ph = (ihdr->height + (1U << rs) - 1U - sr) >> rs;
      const int row_digits = row_bytes(row, pw, pixel_bits);
      digits = uarb_mult32(bytes, digits, row, row_digits, ph);
    }
  }
  assert(digits >= 1 && digits <= 5);
  *digits_out = digits;
  return nullptr;
}

void calc_image_size(struct file *file) {
  int digits = 0;
  if (const char *bad = ihdr_image_size(&file->ihdr, file->image_bytes, &digits)) stop_invalid(file, bad);
  file->image_digits = digits;
}

} // namespace chunkmend
