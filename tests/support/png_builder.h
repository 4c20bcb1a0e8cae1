// Builds PNG files in memory, with exactly the damage a test needs.
// CRCs and streams come from zlib itself, never from the code under test.
#ifndef TESTS_SUPPORT_PNG_BUILDER_H
#define TESTS_SUPPORT_PNG_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace fixture {

Bytes be32(std::uint32_t v);
std::uint32_t get_be32(const Bytes &b, std::size_t at);
Bytes text(const std::string &s);
Bytes concat(std::initializer_list<Bytes> parts);

Bytes signature();
// CRC of type and data, by zlib's crc32.
std::uint32_t chunk_crc(const std::string &type, const Bytes &data);
// A chunk with the right length and CRC.
Bytes chunk(const std::string &type, const Bytes &data);
// A chunk with the given length field and CRC field (data as given).
Bytes chunk_raw(std::uint32_t length_field, const std::string &type, const Bytes &data,
                std::uint32_t crc_field);
Bytes ihdr_data(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                int interlace = 0, int compression = 0, int filter = 0);
Bytes iend();

// zlib stream by deflate at `level` with a window of `window_bits` (8..15).
// zlib never writes CINFO 0 for window 8; it writes 1 (9 bits) instead, so
// `declare_bits` (when non-zero) sets CINFO afterwards with a correct FCHECK.
Bytes zlib_compress(const Bytes &raw, int level = 6, int window_bits = 15, int declare_bits = 0,
                    int strategy = 0 /* Z_DEFAULT_STRATEGY */);
// Rewrites CMF's window to `bits` (8..15, or raw CINFO+8 up to 23) and fixes FCHECK.
void set_window(Bytes &zstream, int bits);
// Fixes FCHECK of the first two bytes for their CMF and FLEVEL/FDICT.
void fix_fcheck(Bytes &zstream);
// Decompresses a whole zlib stream (any valid window); throws on error.
Bytes zlib_inflate(const Bytes &zstream);
// zlib's own reading of what survives of a damaged stream: everything it
// decodes before the data ends or an error.
Bytes zlib_inflate_prefix(const Bytes &zstream);

// Samples per pixel and bits per pixel of a PNG colour type.
int channels_of(int colour_type);
// Size of the filtered image data the PNG rules give (plain or Adam7).
std::uint64_t image_data_size(std::uint32_t width, std::uint32_t height, int bit_depth,
                              int colour_type, int interlace);
// Filtered image data (filter byte 0 on every row) with pseudo-random pixels
// from `seed`; `smooth` makes it compressible like a photo.
Bytes image_data(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                 int interlace, std::uint32_t seed = 1, bool smooth = false);
// Greyscale image data of 8 bits whose every third row from `rows_back` on
// repeats the row `rows_back` rows up: its stream needs a window that covers
// that distance.
Bytes repeating_rows(std::uint32_t width, std::uint32_t height, std::uint32_t rows_back);

struct ImageSpec {
  std::uint32_t width = 8;
  std::uint32_t height = 8;
  int bit_depth = 8;
  int colour_type = 0;
  int interlace = 0;
  int level = 6;
  int window_bits = 15;
  std::uint32_t seed = 1;
  std::vector<std::uint32_t> idat_sizes;  // split of the IDAT data; empty: one chunk
  std::vector<Bytes> before_idat;         // whole chunks after IHDR (PLTE added for type 3)
  std::vector<Bytes> after_idat;          // whole chunks before IEND
};

// The zlib stream of an image's data.
Bytes image_stream(const ImageSpec &spec);
// IDAT chunks carrying `stream`, split by `sizes` (the rest in a last chunk).
Bytes idat_chunks(const Bytes &stream, const std::vector<std::uint32_t> &sizes);
// A complete, valid PNG file.
Bytes make_png(const ImageSpec &spec);
// A PNG made of signature, IHDR for the image, the given middle and IEND.
Bytes wrap_png(const ImageSpec &spec, const Bytes &middle);

// One chunk of a PNG file as stored.
struct ChunkView {
  std::size_t offset;        // of its length field
  std::uint32_t length;
  std::string type;
  Bytes data;
  std::uint32_t crc;
};
// Splits a well-formed file after its signature; stops at the first chunk
// that does not fit.
std::vector<ChunkView> parse_chunks(const Bytes &png);
// Everything up to the end of IEND.
Bytes through_iend(const Bytes &png);

// Decodes with the PNG library alone: true when every row decodes; the rows
// (after interlace handling) go to *pixels when given.
bool decodes(const Bytes &png, Bytes *pixels = nullptr, std::string *error = nullptr);

} // namespace fixture

#endif
