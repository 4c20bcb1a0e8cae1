// Writes the fuzz seed corpus: small clean images of every colour type and
// one file for each kind of damage the tools repair.
//   make_corpus <dir>   writes <dir>/chunkmend/ and <dir>/lenmend/
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/png_builder.h"

using namespace fixture;

namespace {

// Builds each seed in memory as a byte vector and hands it to emit, which writes it under the
// output directory and a subdirectory per tool. Damage comes in one of two ways: a chunk or stream
// is built wrong from the start, or a finished PNG is parsed and single bytes are changed at
// offsets taken from the chunk views. Whether a chunk's CRC is computed before or after the damage
// decides what a seed exercises, so keep that order when editing. The directory is shared state
// that main sets before either corpus function runs.
std::string out_dir;

void emit(const std::string &tool, const std::string &name, const Bytes &bytes) {
  write_file(out_dir + "/" + tool + "/" + name, bytes);
}

ImageSpec spec_of(int colour_type, int bit_depth, int interlace = 0) {
  ImageSpec s;
  s.width = 9;
  s.height = 7;
  s.colour_type = colour_type;
  s.bit_depth = bit_depth;
  s.interlace = interlace;
  // Gives every pair of colour type and bit depth its own seed, since depths stay below 31: RGB at
  // 8 bits gets 2 * 31 + 8 = 70. Interlacing does not change it.
  s.seed = static_cast<std::uint32_t>(colour_type * 31 + bit_depth);
  return s;
}

// Rows copied from 30 rows up need a 12-bit window (30 * 101 bytes back).
Bytes repeating_rows() {
  // Each row is 101 bytes: one filter byte and 100 grey pixels. Rows 30 to 39 become copies of
  // rows 0 to 9, so the repeats lie 3030 bytes back, beyond an 11-bit window of 2048 but inside
  // 4096.
  Bytes raw = image_data(100, 40, 8, 0, 0, 7);
  for (std::size_t y = 30; y < 40; ++y)
    for (std::size_t x = 0; x < 101; ++x) raw[y * 101 + x] = raw[(y - 30) * 101 + x];
  return raw;
}

// One zlib stream of three parts, deflated at levels 9, 0 and 9: Huffman
// blocks, stored blocks, Huffman blocks again.
Bytes mixed_blocks(const Bytes &raw) {
  // The zeroed struct matters: deflateInit reads the allocator fields, and null there selects
  // zlib's own allocator.
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  // The bound is for a stream at one level; the 64 extra bytes leave room for the additional block
  // boundaries.
  Bytes out(compressBound(static_cast<uLong>(raw.size())) + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const std::size_t third = raw.size() / 3;
  const int levels[3] = {9, 0, 9};
  for (int part = 0; part < 3; ++part) {
    // The level changes only between parts, after the previous call has consumed its input, so
    // bytes of one part are not compressed at another part's level.
    if (part > 0 && deflateParams(&z, levels[part], Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateParams");
    const std::size_t from = third * static_cast<std::size_t>(part);
    // The last part takes the remainder of the division, so no byte is lost when the size is not a
    // multiple of three.
    const std::size_t to = part == 2 ? raw.size() : from + third;
    z.next_in = const_cast<Bytef *>(raw.data() + from);
    z.avail_in = static_cast<uInt>(to - from);
    // Z_BLOCK closes the current deflate block without ending the stream; only the last part uses
    // Z_FINISH, which adds the final block and the Adler-32.
    if (deflate(&z, part == 2 ? Z_FINISH : Z_BLOCK) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes with_stream(const ImageSpec &spec, const Bytes &stream, const std::vector<std::uint32_t> &sizes = {}) {
  return wrap_png(spec, idat_chunks(stream, sizes));
}

// A chunk whose length field is `delta` off its real data.
Bytes misdeclared(const std::string &type, const Bytes &data, int delta) {
  // The sum is signed so that a negative delta works, and it must not go below zero or the cast
  // would wrap to a huge length. The CRC covers the real data, so the true length can still be
  // confirmed by it.
  return chunk_raw(static_cast<std::uint32_t>(static_cast<long>(data.size()) + delta), type, data,
                   chunk_crc(type, data));
}

// The spec is taken by value, so setting its chunk lists leaves the caller's copy unchanged for
// the next seed.
Bytes with_chunks(ImageSpec spec, const std::vector<Bytes> &before, const std::vector<Bytes> &after = {}) {
  spec.before_idat = before;
  spec.after_idat = after;
  return make_png(spec);
}

void chunkmend_corpus() {
  const std::string t = "chunkmend";
  struct clean_case {
    const char *name;
    int colour_type, bit_depth, interlace;
  };
  const clean_case clean[] = {
      {"clean-grey1.png", 0, 1, 0},          {"clean-grey16.png", 0, 16, 0},
      {"clean-rgb8.png", 2, 8, 0},           {"clean-rgb16-adam7.png", 2, 16, 1},
      {"clean-palette2.png", 3, 2, 0},       {"clean-palette8-adam7.png", 3, 8, 1},
      {"clean-grey-alpha8.png", 4, 8, 0},    {"clean-rgba8-adam7.png", 6, 8, 1},
      {"clean-rgba16.png", 6, 16, 0},
  };
  for (const clean_case &c : clean) emit(t, c.name, make_png(spec_of(c.colour_type, c.bit_depth, c.interlace)));

  const ImageSpec rgb = spec_of(2, 8);
  // The NUL is appended to a std::string because a single literal with an embedded NUL would end
  // there on conversion. The result is 17 bytes: 7 for the keyword, 1 for the NUL, 9 for the text.
  const Bytes text_data = text(std::string("Comment") + '\0' + "fuzz seed");
  const Bytes text_chunk = chunk("tEXt", text_data);

  // Every chunk the strip levels tell apart, and one unknown of each kind.
  emit(t, "strip-levels.png",
       with_chunks(rgb,
                   {chunk("gAMA", be32(45455)), chunk("sRGB", Bytes{0}),
                    chunk("cHRM", concat({be32(31270), be32(32900), be32(64000), be32(33000),
                                          be32(30000), be32(60000), be32(15000), be32(6000)})),
                    chunk("sBIT", Bytes{8, 8, 8}), chunk("bKGD", Bytes{0, 1, 0, 2, 0, 3}),
                    chunk("tRNS", Bytes{0, 9, 0, 9, 0, 9}), chunk("prVt", Bytes{1, 2, 3}),
                    chunk("prVT", Bytes{4, 5})},
                   {text_chunk, chunk("tIME", Bytes{7, 228, 1, 2, 3, 4, 5})}));

  Bytes bad_crc = with_chunks(rgb, {text_chunk});
  // A chunk is 4 length bytes, 4 type bytes, the data, then the CRC, so offset + 8 + length is the
  // first CRC byte.
  for (const ChunkView &c : parse_chunks(bad_crc))
    if (c.type == "tEXt") bad_crc[c.offset + 8 + c.length] ^= 0x55;
  emit(t, "bad-crc-ancillary.png", bad_crc);
  Bytes bad_idat_crc = make_png(rgb);
  for (const ChunkView &c : parse_chunks(bad_idat_crc))
    if (c.type == "IDAT") bad_idat_crc[c.offset + 8 + c.length + 3] ^= 0x01;
  emit(t, "bad-crc-idat.png", bad_idat_crc);

  emit(t, "length-long.png", wrap_png(rgb, concat({misdeclared("tEXt", text_data, 3), idat_chunks(image_stream(rgb), {})})));
  emit(t, "length-short.png", wrap_png(rgb, concat({misdeclared("tEXt", text_data, -3), idat_chunks(image_stream(rgb), {})})));
  emit(t, "length-idat-long.png", wrap_png(rgb, misdeclared("IDAT", image_stream(rgb), 5)));

  // Width and height must match repeating_rows, which makes 40 rows of 100 pixels.
  ImageSpec grey;
  grey.width = 100;
  grey.height = 40;
  const Bytes stream = zlib_compress(repeating_rows(), 9, 15);
  Bytes short_window = stream;
  // Declares a window of 1024 bytes for a stream whose repeats lie 3030 bytes back.
  set_window(short_window, 10);
  emit(t, "too-far-back.png", with_stream(grey, short_window));
  Bytes bad_fcheck = stream;
  // The two zlib header bytes, read as a big-endian number, must be a multiple of 31. 0x78DA is
  // 30938 = 31 * 998; flipping the low bit gives 30939, which is not.
  bad_fcheck[1] ^= 0x01;
  emit(t, "bad-fcheck.png", with_stream(grey, bad_fcheck));
  emit(t, "optimizable.png", with_stream(grey, stream));
  Bytes tfb_and_fcheck = short_window;
  tfb_and_fcheck[1] ^= 0x01;
  emit(t, "too-far-back-bad-fcheck.png", with_stream(grey, tfb_and_fcheck));
  // The raw data is 7 rows of 1 + 27 bytes, 196 in all, so no match can reach beyond a 256-byte
  // window.
  emit(t, "window8.png", with_stream(rgb, zlib_compress(image_data(9, 7, 8, 2, 0, 5), 6, 9, 8)));

  const Bytes clean_rgb = with_chunks(rgb, {text_chunk});
  // Of the 30 bytes removed, 12 are IEND and 4 the IDAT's CRC, so the image stream loses its last
  // 14.
  emit(t, "truncated-idat.png", Bytes(clean_rgb.begin(), clean_rgb.end() - 30));
  emit(t, "truncated-iend.png", Bytes(clean_rgb.begin(), clean_rgb.end() - 6));
  // Twenty bytes hold the signature, the IHDR's length and type, and its width, but not its
  // height.
  emit(t, "truncated-header.png", Bytes(clean_rgb.begin(), clean_rgb.begin() + 20));

  const Bytes ztxt = concat({text("Comment"), Bytes{0, 0}, zlib_compress(text("compressed comment text"), 9)});
  Bytes ztxt_damaged = ztxt;
  // The last four bytes are the Adler-32, so this hits the deflate data just before its final
  // byte. The chunk is built afterwards, so its CRC covers the damaged bytes.
  ztxt_damaged[ztxt_damaged.size() - 6] ^= 0xFF;
  // Matches 304 bytes back under a declared 8-bit window.
  Bytes ztxt_stream = zlib_compress(concat({Bytes(300, 'x'), text("tail"), Bytes(300, 'x')}), 9, 15);
  set_window(ztxt_stream, 8);
  const Bytes ztxt_tfb = concat({text("Comment"), Bytes{0, 0}, ztxt_stream});
  const Bytes iccp = concat({text("profile"), Bytes{0, 0}, zlib_compress(Bytes(132, 7), 9)});
  // After the keyword's NUL come the compression flag (1) and method (0), then the language and
  // the translated keyword, each ended by a NUL.
  const Bytes itxt_z = concat({text("Title"), Bytes{0, 1, 0}, text("en"), Bytes{0}, text("Titel"), Bytes{0},
                               zlib_compress(text("compressed international text"), 9)});
  const Bytes itxt_plain = concat({text("Title"), Bytes{0, 0, 0}, Bytes{0}, Bytes{0}, text("plain text")});
  emit(t, "ztxt-good.png", with_chunks(rgb, {chunk("zTXt", ztxt)}));
  emit(t, "ztxt-damaged.png", with_chunks(rgb, {chunk("zTXt", ztxt_damaged)}));
  emit(t, "ztxt-too-far-back.png", with_chunks(rgb, {chunk("zTXt", ztxt_tfb)}));
  emit(t, "iccp.png", with_chunks(rgb, {chunk("iCCP", iccp)}));
  emit(t, "itxt-compressed.png", with_chunks(rgb, {}, {chunk("iTXt", itxt_z)}));
  emit(t, "itxt-plain.png", with_chunks(rgb, {}, {chunk("iTXt", itxt_plain)}));
  Bytes ztxt_extra = concat({ztxt, Bytes{1, 2, 3}});
  emit(t, "ztxt-extra-data.png", with_chunks(rgb, {chunk("zTXt", ztxt_extra)}));

  const Bytes rgb_stream = image_stream(rgb);
  emit(t, "split-idat-empty.png", with_stream(rgb, rgb_stream, {0, 10, 0, 1, 20, 0}));
  emit(t, "idat-all-empty.png", wrap_png(rgb, concat({chunk("IDAT", {}), chunk("IDAT", {})})));
  emit(t, "idat-extra-data.png", wrap_png(rgb, chunk("IDAT", concat({rgb_stream, Bytes{9, 9, 9, 9}}))));
  // Twenty raw bytes do not fill even the first 28-byte row, although the zlib stream itself is
  // complete.
  emit(t, "idat-short-data.png", with_stream(rgb, zlib_compress(Bytes(20, 0), 6)));
  emit(t, "after-iend.png", concat({make_png(rgb), Bytes{'j', 'u', 'n', 'k'}}));
  emit(t, "no-ihdr-first.png", concat({signature(), text_chunk, chunk("IHDR", ihdr_data(9, 7, 8, 2)),
                                       idat_chunks(rgb_stream, {}), iend()}));
  // Bit depth 3 is not legal for RGB, which allows only 8 and 16.
  emit(t, "bad-ihdr.png",
       concat({signature(), chunk("IHDR", ihdr_data(9, 7, 3, 2)), idat_chunks(rgb_stream, {}), iend()}));
  // 0x7fffffff is the largest length PNG permits, far more than the file holds.
  emit(t, "huge-length.png", concat({signature(), chunk("IHDR", ihdr_data(9, 7, 8, 2)),
                                     chunk_raw(0x7fffffffU, "tEXt", text_data, 0), idat_chunks(rgb_stream, {}),
                                     iend()}));
  emit(t, "not-png.png", text("GIF89a, not a PNG at all"));

  // Deep structures: a long IDAT list of one- to three-byte chunks, a stream
  // of Huffman, stored and Huffman blocks, a compressed iCCP and iTXt that
  // fail to decode, an iTXt length that is short (lenmend's repair, which
  // chunkmend finds as a wrong length), and empty text chunks.
  ImageSpec wide = spec_of(2, 8);
  wide.width = 40;
  wide.height = 30;
  const Bytes wide_stream = image_stream(wide);
  // Small enough, with its 14 bytes a chunk, for the fuzzers' 8 KB inputs.
  ImageSpec small_rgb = spec_of(2, 8);
  small_rgb.width = 16;
  small_rgb.height = 12;
  const Bytes small_stream = image_stream(small_rgb);
  std::vector<std::uint32_t> small_pieces;
  // Piece sizes cycle through 1, 2 and 3, and the position advances by the piece just added. At
  // the image's raw size of 588 bytes that would make 294 chunks.
  for (std::size_t at = 0, k = 0; at < small_stream.size(); at += small_pieces.back(), ++k)
    small_pieces.push_back(static_cast<std::uint32_t>(1 + k % 3));
  // The last piece may overrun the stream; without it the listed sizes sum to less than the
  // stream's length.
  small_pieces.pop_back();
  emit(t, "idat-many-chunks.png", with_stream(small_rgb, small_stream, small_pieces));
  // The size, depth and colour type passed here must agree with the wide spec, whose IHDR
  // describes this data.
  emit(t, "idat-mixed-blocks.png", with_stream(wide, mixed_blocks(image_data(40, 30, 8, 2, 0, 3, true))));
  Bytes iccp_bad = iccp;
  iccp_bad[iccp_bad.size() - 8] ^= 0x40;
  emit(t, "iccp-damaged.png", with_chunks(rgb, {chunk("iCCP", iccp_bad)}));
  Bytes itxt_bad = itxt_z;
  itxt_bad[itxt_bad.size() - 7] ^= 0x21;
  emit(t, "itxt-damaged.png", with_chunks(rgb, {}, {chunk("iTXt", itxt_bad)}));
  emit(t, "itxt-length-short.png", with_chunks(rgb, {misdeclared("iTXt", itxt_plain, -4)}));
  emit(t, "text-empty.png", with_chunks(rgb, {chunk("tEXt", {}), chunk("sPLT", {})}));
  // A flipped bit deep in a long IDAT chunk, where the syndrome search has
  // most bits to tell apart.
  Bytes long_flip = with_stream(wide, wide_stream);
  for (const ChunkView &c : parse_chunks(long_flip))
    if (c.type == "IDAT") long_flip[c.offset + 8 + c.length - 40] ^= 0x04;
  emit(t, "flip-idat-long.png", long_flip);
  // For --salvage, besides the files cut short above: image data that stops
  // decoding, a wrong Adler-32 under a right CRC.
  Bytes bad_adler = rgb_stream;
  bad_adler[bad_adler.size() - 1] ^= 0x01;
  emit(t, "idat-bad-adler.png", with_stream(rgb, bad_adler));

  // One flipped bit, which the CRC (or, for the signature, a sound IHDR) names.
  const Bytes split = with_stream(rgb, rgb_stream, {10, 20});
  const auto flipped = [&](const std::string &name, const Bytes &png, const std::string &type, int nth,
                           std::size_t at, std::uint8_t mask) {
    Bytes out = png;
    // The counter drops only on chunks of the wanted type, so exactly the nth match, counted from
    // 0, is changed. The offset counts from the chunk's start: 4 to 7 is the type, 8 on the data.
    for (const ChunkView &c : parse_chunks(png))
      if (c.type == type && nth-- == 0) out[c.offset + at] ^= mask;
    emit(t, name, out);
  };
  Bytes sig = split;
  sig[3] ^= 0x04;
  emit(t, "flip-signature.png", sig);
  flipped("flip-ihdr-type.png", split, "IHDR", 0, 6, 0x20);
  // Data byte 7 is the low byte of the height, so 7 becomes 5.
  flipped("flip-ihdr-height.png", split, "IHDR", 0, 8 + 7, 0x02);
  flipped("flip-idat-data.png", split, "IDAT", 1, 8 + 5, 0x10);
  flipped("flip-idat-type.png", split, "IDAT", 1, 4, 0x20);
  // The keyword, NUL and method take 9 bytes and the zlib header 2, so data byte 12 is the second
  // byte of deflate data.
  flipped("flip-ztxt-data.png", with_chunks(rgb, {chunk("zTXt", ztxt)}), "zTXt", 0, 8 + 12, 0x08);
  flipped("flip-iend-type.png", split, "IEND", 0, 7, 0x20);
}

void lenmend_corpus() {
  const std::string t = "lenmend";
  const ImageSpec rgb = spec_of(2, 8);
  const Bytes data = concat({text("Title"), Bytes{0, 0, 0}, Bytes{0}, Bytes{0}, text("international text")});
  const Bytes good = chunk("iTXt", data);
  emit(t, "itxt-correct.png", with_chunks(rgb, {good}));
  emit(t, "itxt-short3.png", with_chunks(rgb, {misdeclared("iTXt", data, -3)}));
  // The size is cast to int before it is negated; negating the unsigned value would wrap.
  emit(t, "itxt-declared0.png", with_chunks(rgb, {misdeclared("iTXt", data, -static_cast<int>(data.size()))}));
  emit(t, "itxt-long.png", with_chunks(rgb, {misdeclared("iTXt", data, 4)}));
  emit(t, "itxt-two-short.png", with_chunks(rgb, {misdeclared("iTXt", data, -1)}, {misdeclared("iTXt", data, -7)}));
  emit(t, "itxt-case.png", with_chunks(rgb, {chunk("itxt", data)}));
  // The file ends right after this chunk's 28 real bytes and CRC field, so the declared length
  // runs far past the end.
  emit(t, "itxt-at-limit.png", concat({signature(), chunk_raw(499987, "iTXt", data, 0)}));
  emit(t, "itxt-declared-limit.png",
       with_chunks(rgb, {chunk_raw(499988, "iTXt", data, 0)}));
  emit(t, "itxt-bad-crc.png",
       with_chunks(rgb, {chunk_raw(static_cast<std::uint32_t>(data.size()), "iTXt", data, chunk_crc("iTXt", data) ^ 1U),
                         misdeclared("iTXt", data, -2)}));
  const Bytes whole = with_chunks(rgb, {misdeclared("iTXt", data, -3)});
  // Keeps 8 signature bytes, the 25-byte IHDR chunk and the iTXt chunk except the last two bytes
  // of its CRC.
  emit(t, "itxt-cut-crc.png", Bytes(whole.begin(), whole.begin() + 8 + 25 + 12 + static_cast<long>(data.size()) - 2));
  emit(t, "after-iend.png", concat({make_png(rgb), text("trailing")}));
  emit(t, "short.png", Bytes{0x89, 'P', 'N'});
  // Stops after three of the four bytes of the first chunk's length field.
  emit(t, "cut-header.png", concat({signature(), Bytes{0, 0, 0}}));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
    return 2;
  }
  // Must come before the corpus functions: emit reads it for each path, and an empty value would
  // make the paths start at the root directory.
  out_dir = argv[1];
  chunkmend_corpus();
  lenmend_corpus();
  return 0;
}
