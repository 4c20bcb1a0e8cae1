// The decoder's read function: regenerates the chunk stream byte by byte from
// the chunk record (length and type from it, data re-read from the input with
// any header replacement, a fresh CRC) and writes every byte to the output.
#ifndef CHUNKMEND_PNG_READ_HOOK_H
#define CHUNKMEND_PNG_READ_HOOK_H

#include <png.h>

#include <cstdint>

namespace chunkmend {

constexpr std::uint32_t sig1 = 0x89504E47;
constexpr std::uint32_t sig2 = 0x0D0A1A0A;

// Fills `buffer` with exactly `count` bytes, or stops the file.
void read_callback(png_structp png_ptr, png_bytep buffer, png_size_t count);

} // namespace chunkmend

#endif
