// The seven fields of an IHDR chunk as stored: what the file record keeps of
// the image header, and what its validation and the image size
// (png/image_size.h) read.
#ifndef CHUNKMEND_IO_IHDR_H
#define CHUNKMEND_IO_IHDR_H

#include <cstdint>
#include <type_traits>

namespace chunkmend {

struct ihdr_fields {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
  std::uint8_t compression_method;
  std::uint8_t filter_method;
  std::uint8_t interlace_method;
};
static_assert(std::is_trivially_copyable_v<ihdr_fields>, "kept in the file record");

} // namespace chunkmend

#endif
