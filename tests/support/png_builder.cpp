/*
 * Assembles PNG files byte by byte, whole or deliberately wrong, and reads them back. Small
 * builders nest: image_data makes filtered rows, zlib_compress packs them, idat_chunks splits the
 * stream, and wrap_png puts signature, IHDR and IEND around it; make_png runs that path from one
 * ImageSpec. Functions taking raw fields, such as chunk_raw and set_window, write what they are
 * given, so a test can break one field and keep the rest correct. In the other direction
 * parse_chunks cuts a file into chunks without judging them, while decodes lets libpng decide
 * whether the whole file is readable.
 */
#include "support/png_builder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace fixture {

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Reads through at(), so a position less than four bytes from the end throws std::out_of_range
// instead of reading past the buffer.
std::uint32_t get_be32(const Bytes &b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) |
         (std::uint32_t{b.at(at + 2)} << 8) | std::uint32_t{b.at(at + 3)};
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// The CRC covers type and data but not the length field, so a chunk with a false length can still
// carry a matching CRC.
std::uint32_t chunk_crc(const std::string &type, const Bytes &data) {
  uLong crc = crc32(0, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef *>(type.data()), static_cast<uInt>(type.size()));
  // Empty data must be skipped: its data() may be null, and zlib answers a null buffer with the
  // initial CRC, which would drop the type already counted. IEND takes this path.
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
  return static_cast<std::uint32_t>(crc);
}

// Only the type's size is checked. length_field and crc_field go out as given, even when they
// contradict the data.
Bytes chunk_raw(std::uint32_t length_field, const std::string &type, const Bytes &data,
                std::uint32_t crc_field) {
  if (type.size() != 4) throw std::invalid_argument("chunk type must have 4 bytes");
  Bytes out = be32(length_field);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  Bytes c = be32(crc_field);
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes chunk(const std::string &type, const Bytes &data) {
  return chunk_raw(static_cast<std::uint32_t>(data.size()), type, data, chunk_crc(type, data));
}

Bytes ihdr_data(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                int interlace, int compression, int filter) {
  Bytes d = concat({be32(width), be32(height)});
  // The file order differs from the parameter order: interlace comes last in IHDR, after
  // compression and filter. Values are cut to one byte but not checked, so invalid headers can be
  // built.
  for (int v : {bit_depth, colour_type, compression, filter, interlace})
    d.push_back(static_cast<std::uint8_t>(v));
  return d;
}

Bytes iend() { return chunk("IEND", {}); }

void fix_fcheck(Bytes &z) {
  unsigned cmf = z.at(0), flg = z.at(1) & 0xE0U;
  // CMF * 256 + FLG must be a multiple of 31. For CMF 0x78 and FLG bits 0x80 the sum is 30848,
  // which leaves 3, so FCHECK is 28 and FLG becomes 0x9C. A remainder of 0 gives 31, which still
  // fits the five bits and keeps the sum divisible.
  unsigned fcheck = 31 - ((cmf * 256 + flg) % 31);
  z[1] = static_cast<std::uint8_t>(flg + fcheck);
}

void set_window(Bytes &z, int bits) {
  // The window goes into the high four bits as bits - 8, and the method in the low four stays: 15
  // with method 8 gives 0x78. FCHECK depends on this byte, so it has to be recomputed afterwards.
  z.at(0) = static_cast<std::uint8_t>((z[0] & 0x0F) | ((bits - 8) << 4));
  fix_fcheck(z);
}

Bytes zlib_compress(const Bytes &raw, int level, int window_bits, int declare_bits, int strategy) {
  z_stream s;
  // Zeroed allocator fields make zlib use its own malloc and free.
  std::memset(&s, 0, sizeof s);
  // zlib turns a request for 8 bits into 9; the stream itself then stays within 256 bytes
  // only if we ask for 9 and the data is made for it, so callers pick declare_bits.
  int wb = window_bits < 9 ? 9 : window_bits;
  if (deflateInit2(&s, level, Z_DEFLATED, wb, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // One deflate call with Z_FINISH has to write the whole stream, so the buffer takes zlib's upper
  // bound for this setup; anything but Z_STREAM_END counts as failure. The bound depends on the
  // window and level, hence the call after deflateInit2.
  Bytes out(deflateBound(&s, raw.size()) + 16);
  s.next_in = const_cast<Bytef *>(raw.data());
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  // Only the two header bytes change here. The Adler-32 at the end covers the uncompressed data,
  // so it still matches. An explicit declare_bits wins over window_bits.
  if (declare_bits) set_window(out, declare_bits);
  else if (window_bits < 9) set_window(out, window_bits);
  return out;
}

Bytes zlib_inflate_prefix(const Bytes &zstream) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  if (inflateInit(&s) != Z_OK) throw std::runtime_error("inflateInit");
  Bytes out;
  unsigned char buf[16384];
  s.next_in = const_cast<Bytef *>(zstream.data());
  s.avail_in = static_cast<uInt>(zstream.size());
  int rc;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    // Output is kept before rc is looked at, so bytes decoded in the same call that hits an error
    // are not lost. The loop goes on only while the buffer came back full; a buffer with room left
    // means that the input ran out, the stream ended or an error stopped it.
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
  } while (rc == Z_OK && s.avail_out == 0);
  inflateEnd(&s);
  return out;
}

Bytes zlib_inflate(const Bytes &zstream) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  // 15 is the largest window, and inflate accepts any stream that declares that size or less.
  if (inflateInit2(&s, 15) != Z_OK) throw std::runtime_error("inflateInit2");
  Bytes out;
  unsigned char buf[65536];
  s.next_in = const_cast<Bytef *>(zstream.data());
  s.avail_in = static_cast<uInt>(zstream.size());
  int rc;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&s);
      throw std::runtime_error(std::string("inflate: ") + (s.msg ? s.msg : "?"));
    }
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    // With no input left and room still in the buffer, inflate can make no more progress, so the
    // stream ends too early. A full buffer is not proof of that, as zlib may still hold output for
    // the next round. Bytes after the end of the stream are ignored.
    if (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0) {
      inflateEnd(&s);
      throw std::runtime_error("inflate: truncated");
    }
  } while (rc != Z_STREAM_END);
  inflateEnd(&s);
  return out;
}

int channels_of(int colour_type) {
  switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: throw std::invalid_argument("colour type");
  }
}

namespace {

// Where a pass starts in the image and how far apart its pixels are, across and down.
struct Pass {
  unsigned x0, y0, dx, dy;
};
const Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Rounds the pixels up to whole bytes and adds one for the filter byte: 10 pixels of 1 bit take 2
// + 1 = 3 bytes. The 64-bit argument keeps the product from wrapping for wide images.
std::uint64_t row_bytes(std::uint64_t pixels, int bpp) { return (pixels * unsigned(bpp) + 7) / 8 + 1; }

// Calls f with the size of each subimage in stream order: once for a plain image, once per
// non-empty pass for Adam7. image_data_size and image_data both go through here, so size and
// content agree.
template <typename F>
void for_each_subimage(std::uint32_t w, std::uint32_t h, int interlace, F f) {
  if (!interlace) {
    f(std::uint64_t{w}, std::uint64_t{h});
    return;
  }
  for (const Pass &p : kAdam7) {
    // Counts the pass's columns, rounded up. At width 5 the pass starting at column 4 has (5 - 4 +
    // 7) / 8 = 1; at width 4 it has none, and the comparison keeps the unsigned subtraction from
    // wrapping. A pass without pixels has no rows and so no filter bytes either.
    std::uint64_t pw = w > p.x0 ? (w - p.x0 + p.dx - 1) / p.dx : 0;
    std::uint64_t ph = h > p.y0 ? (h - p.y0 + p.dy - 1) / p.dy : 0;
    if (pw && ph) f(pw, ph);
  }
}

} // namespace

std::uint64_t image_data_size(std::uint32_t w, std::uint32_t h, int bit_depth, int colour_type,
                              int interlace) {
  int bpp = bit_depth * channels_of(colour_type);
  std::uint64_t total = 0;
  for_each_subimage(w, h, interlace, [&](std::uint64_t pw, std::uint64_t ph) { total += row_bytes(pw, bpp) * ph; });
  return total;
}

Bytes image_data(std::uint32_t w, std::uint32_t h, int bit_depth, int colour_type, int interlace,
                 std::uint32_t seed, bool smooth) {
  int bpp = bit_depth * channels_of(colour_type);
  Bytes out;
  out.reserve(image_data_size(w, h, bit_depth, colour_type, interlace));
  // The added constant gives seed 0 a non-zero state; the xorshift steps below would never leave
  // zero. The same arguments always give the same bytes.
  std::uint32_t x = seed * 2654435761U + 12345U;
  std::uint8_t level = 128;
  for_each_subimage(w, h, interlace, [&](std::uint64_t pw, std::uint64_t ph) {
    std::uint64_t rb = row_bytes(pw, bpp);
    for (std::uint64_t y = 0; y < ph; ++y) {
      out.push_back(0);
      for (std::uint64_t i = 1; i < rb; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (smooth) {
          // Moves the last value by -2 to +2, wrapping at 256. level carries on across rows and
          // passes, so neighbouring bytes stay close throughout.
          level = static_cast<std::uint8_t>(level + static_cast<int>(x % 5) - 2);
          out.push_back(level);
        } else {
          out.push_back(static_cast<std::uint8_t>(x >> 24));
        }
      }
      // Palette indices must stay inside the palette of 256 entries: any byte does.
    }
  });
  return out;
}

Bytes repeating_rows(std::uint32_t width, std::uint32_t height, std::uint32_t rows_back) {
  Bytes raw = image_data(width, height, 8, 0, 0, 5);
  const std::size_t row = width + 1;
  // Copies start at x = 1 to leave the filter byte alone. With width 99 and rows_back 10, a copied
  // row matches data 10 * 100 = 1000 bytes earlier in the raw stream.
  for (std::size_t y = rows_back; y < height; y += 3)
    for (std::size_t x = 1; x < row; ++x) raw[y * row + x] = raw[(y - rows_back) * row + x];
  return raw;
}

Bytes image_stream(const ImageSpec &spec) {
  Bytes raw = image_data(spec.width, spec.height, spec.bit_depth, spec.colour_type, spec.interlace,
                         spec.seed);
  return zlib_compress(raw, spec.level, spec.window_bits);
}

Bytes idat_chunks(const Bytes &stream, const std::vector<std::uint32_t> &sizes) {
  Bytes out;
  std::size_t at = 0;
  for (std::uint32_t n : sizes) {
    // Sizes beyond the end are cut to what is left, down to empty chunks. A 10-byte stream with
    // sizes 4, 0, 3 becomes chunks of 4, 0 and 3 bytes, and the code after the loop adds the last
    // 3.
    std::size_t take = std::min<std::size_t>(n, stream.size() - at);
    Bytes c = chunk("IDAT", Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + take)));
    out.insert(out.end(), c.begin(), c.end());
    at += take;
  }
  // An empty size list still yields one IDAT, even for an empty stream. Sizes that use up the
  // stream exactly get no extra chunk.
  if (at < stream.size() || sizes.empty()) {
    Bytes c = chunk("IDAT", Bytes(stream.begin() + static_cast<long>(at), stream.end()));
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes wrap_png(const ImageSpec &spec, const Bytes &middle) {
  Bytes out = concat({signature(), chunk("IHDR", ihdr_data(spec.width, spec.height, spec.bit_depth,
                                                             spec.colour_type, spec.interlace))});
  out.insert(out.end(), middle.begin(), middle.end());
  Bytes e = iend();
  out.insert(out.end(), e.begin(), e.end());
  return out;
}

Bytes make_png(const ImageSpec &spec) {
  Bytes middle;
  if (spec.colour_type == 3) {
    Bytes plte;
    // Entry i is (i, 2i, 3i) modulo 256, so entry 100 is (100, 200, 44). The red value alone makes
    // all 256 entries different.
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) plte.push_back(static_cast<std::uint8_t>(i * (c + 1)));
    Bytes pc = chunk("PLTE", plte);
    middle.insert(middle.end(), pc.begin(), pc.end());
  }
  for (const Bytes &c : spec.before_idat) middle.insert(middle.end(), c.begin(), c.end());
  Bytes idat = idat_chunks(image_stream(spec), spec.idat_sizes);
  middle.insert(middle.end(), idat.begin(), idat.end());
  for (const Bytes &c : spec.after_idat) middle.insert(middle.end(), c.begin(), c.end());
  return wrap_png(spec, middle);
}

std::vector<ChunkView> parse_chunks(const Bytes &png) {
  std::vector<ChunkView> out;
  // Skips the eight signature bytes without checking them.
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    ChunkView c;
    c.offset = at;
    c.length = get_be32(png, at);
    // The loop condition guarantees 12 bytes for length, type and CRC, so this subtraction cannot
    // wrap, whereas adding a huge length to the position could on a 32-bit size_t.
    if (c.length > png.size() - at - 12) break;
    c.type.assign(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8));
    c.data.assign(png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + c.length));
    c.crc = get_be32(png, at + 8 + c.length);
    out.push_back(c);
    at += 12 + c.length;
    if (c.type == "IEND") break;
  }
  return out;
}

Bytes through_iend(const Bytes &png) {
  // Twelve bytes are the length, type and CRC of an IEND without data. If no IEND is reached, the
  // input comes back whole.
  for (const ChunkView &c : parse_chunks(png))
    if (c.type == "IEND") return Bytes(png.begin(), png.begin() + static_cast<long>(c.offset + 12));
  return png;
}

namespace {

// State shared by the libpng callbacks: decode_into registers the same object as both I/O and
// error pointer. The bytes are borrowed, and at never passes their end.
struct Reader {
  const Bytes *data;
  std::size_t at;
  std::string error;
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
  Reader *r = static_cast<Reader *>(png_get_io_ptr(png));
  // png_error does not return; it leaves through error_fn, so the copy below runs only when n
  // bytes are there.
  if (n > r->data->size() - r->at) png_error(png, "end of data");
  std::memcpy(out, r->data->data() + r->at, n);
  r->at += n;
}

// libpng does not allow an error handler to return. The message is saved first, then the jump
// lands in the setjmp branch of decode_into.
void error_fn(png_structp png, png_const_charp msg) {
  Reader *r = static_cast<Reader *>(png_get_error_ptr(png));
  r->error = msg;
  png_longjmp(png, 1);
}

// Warnings are dropped, so they neither reach standard error nor make a decode fail.
void warn_fn(png_structp, png_const_charp) {}

// Plain frame for setjmp: nothing here needs a destructor.
bool decode_into(Reader *r, png_bytep *rows_out, png_size_t *rowbytes_out, png_uint_32 *height_out,
                 int *passes_out, Bytes *pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, error_fn, warn_fn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Assigned after setjmp and read after a longjmp, so it must be volatile or its value would be
  // indeterminate there. Starting as null makes the free in the error branch harmless when the
  // jump comes before malloc.
  png_bytep volatile row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(row);
    return false;
  }
  png_set_read_fn(png, r, read_fn);
  png_read_info(png, info);
  // Has to come before png_read_update_info. It returns 7 for Adam7 and 1 otherwise, and makes
  // libpng deliver full-width rows in each pass.
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_size_t rb = png_get_rowbytes(png, info);
  png_uint_32 h = png_get_image_height(png, info);
  row = static_cast<png_bytep>(std::malloc(rb ? rb : 1));
  // Every pass merges its pixels into the same rows, so the full buffer must last across passes.
  // Without pixels one scratch row serves for all, enough to learn whether the data decodes. After
  // an error, pixels keeps what was decoded so far.
  if (pixels) pixels->assign(rb * h, 0);
  for (int p = 0; p < passes; ++p)
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, pixels ? pixels->data() + y * rb : row, nullptr);
  // Reads on through IEND, so a file cut off after its last row still fails.
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(row);
  *rows_out = nullptr;
  *rowbytes_out = rb;
  *height_out = h;
  *passes_out = passes;
  return true;
}

} // namespace

bool decodes(const Bytes &png, Bytes *pixels, std::string *error) {
  Reader r{&png, 0, {}};
  png_bytep rows;
  png_size_t rb;
  png_uint_32 h;
  int passes;
  bool ok = decode_into(&r, &rows, &rb, &h, &passes, pixels);
  // Also written on success, which clears an old message in the caller's string.
  if (error) *error = r.error;
  return ok;
}

} // namespace fixture
