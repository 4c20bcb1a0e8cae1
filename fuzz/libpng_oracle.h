// The oracles both chunkmend targets share: whether plain libpng reads a
// file, and which verdicts chunkmend may give such a file.
#ifndef FUZZ_LIBPNG_ORACLE_H
#define FUZZ_LIBPNG_ORACLE_H

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_oracle {

using Bytes = std::vector<std::uint8_t>;

struct decode_state {
  std::jmp_buf jump;
  const Bytes *bytes;
  std::size_t at;
  const char *error;
  bool done;
};

inline void decode_error(png_structp png, png_const_charp message) {
  decode_state *s = static_cast<decode_state *>(png_get_error_ptr(png));
  s->error = message;
  std::longjmp(s->jump, 1);
}

inline void decode_warning(png_structp, png_const_charp) {}

inline png_voidp decode_malloc(png_structp, png_alloc_size_t size) {
  return size > (16u << 20) ? nullptr : std::malloc(size);
}

inline void decode_free(png_structp, png_voidp block) { std::free(block); }

inline void decode_read(png_structp png, png_bytep to, std::size_t count) {
  decode_state *s = static_cast<decode_state *>(png_get_io_ptr(png));
  if (count > s->bytes->size() - s->at) png_error(png, "read past the end of the file");
  if (count > 0) std::memcpy(to, s->bytes->data() + s->at, count);
  s->at += count;
}

// Everything that changes after setjmp lives in a record the jump cannot undo.
struct decoder {
  png_structp png;
  png_infop info;
  png_bytep row;
};

// Plain libpng with its default settings (an ancillary chunk with a bad CRC
// is dropped with a warning, a critical one is an error, benign errors are
// warnings): header, every row of every pass, the end. `error` gets libpng's
// message when it fails. One limit is added: no block above 16 MiB, as on a
// machine short of memory. Without it a text chunk declared 2 GiB long costs
// 2 GiB before the read fails; with it such a chunk is skipped and the read
// fails all the same, since no input is that long, and no fuzz input
// inflates to that much text.
inline bool libpng_reads(const Bytes &bytes, std::string *error) {
  decode_state s;
  s.bytes = &bytes;
  s.at = 0;
  s.error = "cannot create the decoder";
  s.done = false;
  decoder d{nullptr, nullptr, nullptr};
  d.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, decode_error, decode_warning, nullptr,
                                   decode_malloc, decode_free);
  if (d.png == nullptr) {
    *error = s.error;
    return false;
  }
  decoder *volatile dp = &d;
  if (setjmp(s.jump) == 0) {
    dp->info = png_create_info_struct(dp->png);
    if (dp->info == nullptr) png_error(dp->png, "no info struct");
    png_set_read_fn(dp->png, &s, decode_read);
    png_read_info(dp->png, dp->info);
    int passes = png_set_interlace_handling(dp->png);
    png_read_update_info(dp->png, dp->info);
    dp->row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(dp->png, dp->info)));
    if (dp->row == nullptr) png_error(dp->png, "no row buffer");
    png_uint_32 height = png_get_image_height(dp->png, dp->info);
    for (int p = 0; p < passes; ++p)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(dp->png, dp->row, nullptr);
    png_read_end(dp->png, dp->info);
    s.done = true;
  }
  std::free(dp->row);
  png_destroy_read_struct(&dp->png, &dp->info, nullptr);
  if (!s.done) *error = s.error;
  return s.done;
}

// Whether a chunk, walked by declared lengths from the signature on, has a
// type with a lower-case third letter: libpng takes it for an unknown chunk,
// chunkmend's header check for no chunk header at all.
inline bool reserved_type_in(const Bytes &bytes) {
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    if ((bytes[at + 6] & 0x20) != 0) return true;
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | bytes[at + static_cast<std::size_t>(i)];
    at += 12 + length;
  }
  return false;
}

// Whether the first chunk is something other than IHDR: libpng passes over
// an unknown chunk there, chunkmend's read hook calls the file no PNG.
inline bool ihdr_not_first(const Bytes &bytes) {
  static const std::uint8_t ihdr[4] = {'I', 'H', 'D', 'R'};
  return bytes.size() >= 16 && std::memcmp(bytes.data() + 12, ihdr, 4) != 0;
}

// The pixels the IHDR at the file's start declares (0 without one). Salvage
// invents every row the data lacks, up to 4 GiB of image data: a fuzz input
// of a few bytes can cost minutes there, so the targets salvage only images
// of at most SALVAGE_PIXELS_MAX pixels.
inline std::uint64_t declared_pixels(const Bytes &bytes) {
  if (bytes.size() < 24) return 0;
  std::uint64_t width = 0, height = 0;
  for (std::size_t i = 16; i < 20; ++i) width = (width << 8) | bytes[i];
  for (std::size_t i = 20; i < 24; ++i) height = (height << 8) | bytes[i];
  return width * height;
}
constexpr std::uint64_t SALVAGE_PIXELS_MAX = std::uint64_t{1} << 16;

// The status bits of chunkmend (report/report.h has them for the program).
constexpr int CRC_ERROR = 0x02;
constexpr int STREAM_ERROR = 0x04;
constexpr int TRUNCATED = 0x08;
constexpr int FILE_ERROR = 0x10;
constexpr int UNEXPECTED_ERROR = 0x40;

// The verdict rule for an input that plain libpng reads unaided. Such a file
// is never an internal error (0x40). It may be unreadable (0x10) only when
// the program's own checks explain it:
//   - a CRC error (0x02): chunkmend hands the decoder a chunk that libpng
//     would have dropped for its CRC, or takes the CRC for damage elsewhere
//     (a length, a flipped bit) and reads the file another way;
//   - a strip level that removed something: the same options without the
//     strip level (`without_strip`, the status of that run, or -1 when the
//     options strip nothing) leave the file readable;
//   - a length taken for damage (0x04) where a chunk type has a lower-case
//     third letter (reserved_type_in): chunkmend's header check refuses such
//     a type, so the chunk before it looks too short and the search for its
//     end fails;
//   - a first chunk that is not IHDR (ihdr_not_first), which chunkmend
//     requires.
// Returns the fault, or null when the verdict is allowed.
inline const char *readable_input_fault(const Bytes &input, int status, int without_strip) {
  if ((status & UNEXPECTED_ERROR) != 0) return "an internal error (0x40) on a file that libpng reads";
  if ((status & FILE_ERROR) == 0 || (status & CRC_ERROR) != 0) return nullptr;
  if ((status & STREAM_ERROR) != 0 && reserved_type_in(input)) return nullptr;
  if (ihdr_not_first(input)) return nullptr;
  if (without_strip >= 0 && (without_strip & FILE_ERROR) == 0) return nullptr;
  return "unreadable (0x10) without a CRC error or a strip level to explain it, yet libpng reads the file";
}

} // namespace fuzz_oracle

#endif
