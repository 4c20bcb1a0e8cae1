// --salvage: a file cut short, or whose image data stops decoding, gets a
// copy that libpng and zlib read at full size, every row the surviving data
// holds exactly as in the original, the rest zero; a file that lost only its
// trailer gets back the original bytes.
//
// The oracles are independent of the program: zlib inflating the surviving
// IDAT bytes says how much image data they hold, libpng decodes the copy
// and the original.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stream_support.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using namespace stream_test;

struct Image {
  const char *name;
  std::uint32_t width, height;
  int depth, colour, interlace;
  int level;      // 0: stored blocks
  int strategy;   // Z_FIXED: fixed codes only
  std::uint32_t split; // IDAT chunk size; 0: one chunk
  bool text_before, text_after;
};

const Image images[] = {
    {"grey8_text", 40, 30, 8, 0, 0, 6, Z_DEFAULT_STRATEGY, 0, true, true},
    {"rgb8_multi_idat", 120, 90, 8, 2, 0, 6, Z_DEFAULT_STRATEGY, 1500, false, true},
    {"palette2_adam7", 33, 21, 2, 3, 1, 9, Z_DEFAULT_STRATEGY, 0, true, false},
    {"grey16_adam7_multi", 30, 27, 16, 0, 1, 6, Z_DEFAULT_STRATEGY, 400, false, true},
    {"rgba16_fixed", 17, 19, 16, 6, 0, 6, Z_FIXED, 0, false, false},
    {"grey_alpha8_stored", 50, 20, 8, 4, 0, 0, Z_DEFAULT_STRATEGY, 700, true, true},
    {"grey1_small", 9, 7, 1, 0, 0, 6, Z_DEFAULT_STRATEGY, 0, false, false},
    {"rgb16_adam7_stored", 13, 11, 16, 2, 1, 0, Z_DEFAULT_STRATEGY, 0, false, true},
};

Bytes raw_of(const Image &im) {
  return fixture::image_data(im.width, im.height, im.depth, im.colour, im.interlace, 7, true);
}

Bytes png_of(const Image &im, const Bytes &stream) {
  fixture::ImageSpec shape;
  shape.width = im.width;
  shape.height = im.height;
  shape.bit_depth = im.depth;
  shape.colour_type = im.colour;
  shape.interlace = im.interlace;
  Bytes middle;
  auto add = [&middle](const Bytes &b) { middle.insert(middle.end(), b.begin(), b.end()); };
  if (im.colour == 3) {
    Bytes plte;
    for (int i = 0; i < 4 * 3; ++i) plte.push_back(static_cast<std::uint8_t>(i * 20));
    add(fixture::chunk("PLTE", plte));
  }
  if (im.text_before) add(fixture::chunk("tEXt", fixture::text(std::string("Title\0before", 12))));
  std::vector<std::uint32_t> sizes;
  if (im.split > 0) sizes = split_pattern(stream.size(), {im.split});
  add(fixture::idat_chunks(stream, sizes));
  if (im.text_after) add(fixture::chunk("tEXt", fixture::text(std::string("Comment\0after", 13))));
  return fixture::wrap_png(shape, middle);
}

// The IDAT data of a file as far as it goes, a cut chunk's remaining bytes included.
Bytes idat_bytes(const Bytes &png) {
  Bytes z;
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint32_t length = fixture::get_be32(png, at);
    const std::string type(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8));
    const std::size_t end = std::min<std::size_t>(png.size(), at + 8 + length);
    if (type == "IDAT") z.insert(z.end(), png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(end));
    at += 12 + std::size_t{length};
  }
  return z;
}

std::vector<std::uint32_t> idat_lengths(const Bytes &png) {
  std::vector<std::uint32_t> lengths;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.type == "IDAT") lengths.push_back(c.length);
  return lengths;
}

std::size_t differing_bits(const Bytes &a, const Bytes &b, std::size_t n) {
  std::size_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += static_cast<std::size_t>(__builtin_popcount(a[i] ^ b[i]));
  return bits;
}

// Checks one salvaged copy of `input`, damaged from `original`: exit bits,
// both decoders, full size, the surviving rows exact and the rest zero.
// `stream_cut`: the stream offset where the damage starts (kept to within a
// code of it), or -1 when not a cut in the data.
void expect_salvaged(const Image &im, const Bytes &original, const Bytes &input, long stream_cut,
                     const Bytes *exact = nullptr) {
  Processed p = process(input, {"--salvage"});
  const int status = p.run.status;
  EXPECT_EQ(status & FILE_ERR, 0) << p.run.out << p.run.err;
  EXPECT_NE(status & TRUNC, 0) << p.run.out;
  ASSERT_TRUE(p.out_exists) << p.run.out << p.run.err;
  if (exact != nullptr) EXPECT_EQ(p.out, *exact);

  const Bytes raw = raw_of(im);
  std::string error;
  Bytes pixels, original_pixels;
  ASSERT_TRUE(fixture::decodes(p.out, &pixels, &error)) << error;
  ASSERT_TRUE(fixture::decodes(original, &original_pixels));
  ASSERT_EQ(pixels.size(), original_pixels.size());
  Bytes copy_raw;
  ASSERT_NO_THROW(copy_raw = fixture::zlib_inflate(idat_bytes(p.out)));
  ASSERT_EQ(copy_raw.size(), raw.size());

  const Bytes kept = fixture::zlib_inflate_prefix(idat_bytes(input));
  const std::size_t held = std::min(kept.size(), raw.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + static_cast<long>(held), copy_raw.begin()))
      << "the data before the damage differs";
  EXPECT_TRUE(std::all_of(copy_raw.begin() + static_cast<long>(held), copy_raw.end(),
                          [](std::uint8_t b) { return b == 0; }))
      << "the fill is not zero from byte " << held;
  if (im.interlace == 0) {
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(kept.begin(), kept.begin() + static_cast<long>(held), raw.begin()).first - kept.begin());
    const std::size_t row = raw.size() / im.height, rows = same / row;
    const std::size_t pixel_row = pixels.size() / im.height;
    EXPECT_TRUE(std::equal(original_pixels.begin(), original_pixels.begin() + static_cast<long>(rows * pixel_row),
                           pixels.begin()))
        << rows << " rows should decode as in the original";
  }

  // Everything before the image data as it was; the stream kept to within
  // a code of the cut, apart from one cleared BFINAL bit at most.
  const fixture::ChunkView first = find_chunk(original, "IDAT");
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + static_cast<long>(first.offset), p.out.begin()));
  if (stream_cut >= 0) {
    const Bytes in_z = idat_bytes(input), out_z = idat_bytes(p.out);
    const std::size_t common = stream_cut > 12 ? static_cast<std::size_t>(stream_cut - 12) : 0;
    ASSERT_GE(out_z.size(), common);
    EXPECT_LE(differing_bits(in_z, out_z, common), 1U);
    // Rechunked as the input was: every IDAT chunk but the last keeps its length.
    const std::vector<std::uint32_t> in_lengths = idat_lengths(original), out_lengths = idat_lengths(p.out);
    ASSERT_FALSE(out_lengths.empty());
    ASSERT_LE(out_lengths.size(), in_lengths.size());
    for (std::size_t i = 0; i + 1 < out_lengths.size(); ++i) EXPECT_EQ(out_lengths[i], in_lengths[i]);
  }
}

class SalvageImage : public ::testing::TestWithParam<Image> {};

// The trailer alone lost: the original comes back byte for byte; a chunk
// after the image data that is cut is left out.
TEST_P(SalvageImage, TrailerCutsGiveTheOriginal) {
  const Image im = GetParam();
  const Bytes good = png_of(im, fixture::zlib_compress(raw_of(im), im.level, 15, 0, im.strategy));
  const std::size_t n = good.size();
  const fixture::ChunkView last_idat = find_chunk(good, "IDAT", static_cast<int>(idat_lengths(good).size()) - 1);
  Bytes without_after = good;
  if (im.text_after) without_after = without(good, find_chunk(good, "tEXt", im.text_before ? 1 : 0));
  const struct {
    const char *name;
    std::size_t cut;
    const Bytes *expect;
  } cuts[] = {
      {"IEND's CRC", n - 2, &good},
      {"IEND's type", n - 7, &good},
      {"IEND", n - 12, &good},
      {"the last IDAT's CRC", last_idat.offset + 8 + last_idat.length + 2, &without_after},
      {"the header after the last IDAT", last_idat.offset + 12 + last_idat.length + 3, &without_after},
  };
  for (const auto &c : cuts) {
    SCOPED_TRACE(c.name);
    expect_salvaged(im, good, prefix(good, c.cut), -1, c.expect);
  }
  if (im.text_after) {
    SCOPED_TRACE("a text chunk after the image data");
    const fixture::ChunkView text = find_chunk(good, "tEXt", im.text_before ? 1 : 0);
    expect_salvaged(im, good, prefix(good, text.offset + 10), -1, &without_after);
  }
}

// Cut inside the image data: at the start, the middle and the end of the
// stream, in a chunk header, in a dynamic block's header, in stored data.
TEST_P(SalvageImage, DataCutsKeepEveryRowTheDataHolds) {
  const Image im = GetParam();
  const Bytes stream = fixture::zlib_compress(raw_of(im), im.level, 15, 0, im.strategy);
  const Bytes good = png_of(im, stream);
  const fixture::ChunkView first = find_chunk(good, "IDAT");
  // File offset of stream byte `s`: through the chunks it is split into.
  auto file_offset = [&](std::size_t s) {
    std::size_t at = first.offset;
    for (std::uint32_t length : idat_lengths(good)) {
      if (s < length) return at + 8 + s;
      s -= length;
      at += 12 + length;
    }
    return at;
  };
  std::vector<std::size_t> at_stream = {3, 7, 12, stream.size() / 10, stream.size() / 2,
                                        stream.size() * 9 / 10, stream.size() - 3};
  for (std::size_t s : at_stream) {
    SCOPED_TRACE("stream byte " + std::to_string(s));
    expect_salvaged(im, good, prefix(good, file_offset(s)), static_cast<long>(s));
  }
  if (im.split > 0) {
    SCOPED_TRACE("inside the second IDAT chunk's header");
    const fixture::ChunkView second = find_chunk(good, "IDAT", 1);
    expect_salvaged(im, good, prefix(good, second.offset + 5), static_cast<long>(first.length));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, SalvageImage, ::testing::ValuesIn(images),
                         [](const auto &info) { return std::string(info.param.name); });

// Writes deflate bits first bit lowest; Huffman codes reversed as deflate does.
struct BitWriter {
  Bytes out;
  std::uint32_t acc = 0;
  unsigned count = 0;
  void bits(std::uint32_t v, unsigned n) {
    acc |= v << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  void code(std::uint32_t c, unsigned n) {
    for (unsigned i = n; i-- > 0;) bits((c >> i) & 1U, 1);
  }
  Bytes done() {
    if (count > 0) bits(0, 8 - count);
    return out;
  }
};

// The first `k` bytes of `raw` deflated and flushed to a byte boundary, then
// a final fixed-Huffman block from `block`'s bits.
Bytes stream_with_block(const Bytes &raw, std::size_t k, const std::function<void(BitWriter &)> &block) {
  z_stream s{};
  EXPECT_EQ(deflateInit(&s, 6), Z_OK);
  Bytes out(deflateBound(&s, static_cast<uLong>(k)) + 64);
  s.next_in = const_cast<Bytef *>(raw.data());
  s.avail_in = static_cast<uInt>(k);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  BitWriter w;
  w.bits(1, 1);  // BFINAL
  w.bits(1, 2);  // fixed codes
  block(w);
  const Bytes tail = w.done();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Data that stops decoding without the file ending: the reader goes on
// after the image data, so later chunks are kept, but not a later IDAT run:
// a second stream after the made-up data would not survive a second pass.
TEST(Salvage, StreamErrorsKeepWhatDecodesBefore) {
  const Image im = {"rgb8", 60, 40, 8, 2, 0, 6, Z_DEFAULT_STRATEGY, 1000, true, true};
  const Bytes raw = raw_of(im);
  const Bytes whole_stream = fixture::zlib_compress(raw, 6);
  const Bytes good = png_of(im, whole_stream);
  const std::size_t k = raw.size() / 2;
  auto literal_0 = [](BitWriter &w) { w.code(0x30, 8); };
  const Bytes invalid_code = stream_with_block(raw, k, [&](BitWriter &w) {
    for (int i = 0; i < 3; ++i) literal_0(w);
    w.code(0xC6, 8);  // literal/length code 286 does not exist
    w.bits(0, 16);
  });
  const struct {
    const char *name;
    Bytes stream;
    const Bytes *late;   // an IDAT chunk's data after the text that follows the stream
    bool late_cut;       // the input ends inside that chunk
  } cases[] = {
      {"an invalid code after three literals", invalid_code, nullptr, false},
      {"a distance before the first byte",
       stream_with_block(raw, k, [&](BitWriter &w) {
         literal_0(w);
         w.code(0x01, 7);   // length 3
         w.code(29, 5);     // distance code 29: 24577 and more, beyond the output
         w.bits(0, 13 + 16);
       }),
       nullptr, false},
      {"an invalid code, then a whole image's stream in an IDAT after the text", invalid_code, &whole_stream, false},
      {"an invalid code, then the input ends in an IDAT after the text", invalid_code, &whole_stream, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes kept = png_of(im, c.stream);
    Bytes input = kept;
    if (c.late != nullptr) {
      const Bytes late = fixture::chunk("IDAT", *c.late);
      input.insert(input.end() - 12, late.begin(), late.end());
      if (c.late_cut) input = prefix(input, input.size() - 12 - 12 - late.size() / 2);
    }
    expect_salvaged(im, good, input, static_cast<long>(c.stream.size() - 6));
    Processed p = process(input, {"--salvage", "-e", "--results"});
    EXPECT_EQ(types_of(p.out), types_of(kept)) << "the chunks after the image data stay, a later IDAT does not";
    const std::string &err = p.run.err;
    std::size_t salvaged = 0;
    for (std::size_t at = err.find(": salvaged: "); at != std::string::npos; at = err.find(": salvaged: ", at + 1))
      ++salvaged;
    EXPECT_EQ(salvaged, 1U) << err;
    if (c.late != nullptr) {
      EXPECT_NE(err.find(p.in_name + ": IDAT: dropped: after the salvaged image data\n"), std::string::npos) << err;
      const std::string result = p.run.out_lines().back();
      EXPECT_EQ(result.substr(result.rfind(' ', result.size() - p.in_name.size() - 2) + 1),
                "1 " + p.in_name) << "dropped";
    }
    Processed again = process(p.out, {"--salvage"});
    EXPECT_EQ(again.run.status, 0) << again.run.out << again.run.err;
    EXPECT_EQ(again.out, p.out) << "a second pass keeps the copy";
  }

  // Only after a salvaged stream: an IDAT run after a good one is checked as
  // ever, and kept.
  Bytes two_runs = good;
  const Bytes late = fixture::chunk("IDAT", whole_stream);
  two_runs.insert(two_runs.end() - 12, late.begin(), late.end());
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--salvage"}}) {
    Processed p = process(two_runs, options);
    EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err;
    EXPECT_EQ(p.out, two_runs);
  }
  // Nor is a later run that fails spliced: a made-up tail there would be read
  // as more of the first stream by the copy's next check. It fails as it
  // does without --salvage.
  Bytes bad_runs = good;
  const Bytes fragment = fixture::chunk(
      "IDAT", Bytes(whole_stream.begin() + static_cast<long>(whole_stream.size() / 2), whole_stream.end()));
  bad_runs.insert(bad_runs.end() - 12, fragment.begin(), fragment.end());
  const Processed plain = process(bad_runs, {});
  const Processed salvaged = process(bad_runs, {"--salvage"});
  EXPECT_GE(plain.run.status, 0x10) << plain.run.err;
  EXPECT_EQ(salvaged.run.status, plain.run.status) << salvaged.run.err;
  EXPECT_EQ(salvaged.run.err.find(": salvaged: "), std::string::npos) << salvaged.run.err;

  // A stored block whose length check fails: the block is dropped.
  Bytes stored = fixture::zlib_compress(raw, 0);
  stored[2 + 1 + 2] ^= 0x40;  // NLEN of the first stored block
  expect_salvaged(im, png_of(im, fixture::zlib_compress(raw, 0)), png_of(im, stored), 3);

  // Only the Adler-32 is wrong: the copy is the file with the right one.
  Bytes bad_adler = fixture::zlib_compress(raw, 6);
  bad_adler.back() ^= 0x01;
  expect_salvaged(im, good, png_of(im, bad_adler), -1, &good);
}

TEST(Salvage, ReportsRowsKeptAndTheResultKind) {
  const Image plain = {"grey8", 16, 16, 8, 0, 0, 0, Z_DEFAULT_STRATEGY, 0, false, false};
  const Bytes stream = fixture::zlib_compress(raw_of(plain), 0);
  const Bytes good = png_of(plain, stream);
  // Stored data: stream byte 2 + 5 + n is raw byte n; 17 bytes a row.
  const std::size_t at = find_chunk(good, "IDAT").offset + 8 + 7 + 17 * 5 + 3;
  Processed p = process(prefix(good, at), {"--salvage", "-e", "--results"});
  EXPECT_EQ(p.run.status, TRUNC | STREAM) << p.run.err;
  EXPECT_NE(p.run.err.find(p.in_name + ": IDAT: salvaged: 5 of 16 rows kept, the rest filled with zeros\n"),
            std::string::npos)
      << p.run.err;
  const std::vector<std::string> lines = p.run.out_lines();
  ASSERT_EQ(lines.size(), 2U) << p.run.out;
  EXPECT_EQ(lines[0], err_line("IDAT", TRUNC | STREAM, "read", "damaged_PNG_stream", p.in_name));
  EXPECT_EQ(lines[1], "RESULT 0c length,truncated,salvaged 0 1 0 0 " + p.in_name);

  p = process(prefix(good, good.size() - 1), {"--salvage", "-e", "--results"});
  EXPECT_EQ(p.out, good);
  EXPECT_NE(p.run.err.find(p.in_name + ": salvaged: the image data is whole, only the end of the file is made up\n"),
            std::string::npos)
      << p.run.err;
  EXPECT_EQ(p.run.out_lines().back(), "RESULT 0c length,truncated,salvaged 0 1 0 0 " + p.in_name);

  const Image adam7 = {"grey8_adam7", 16, 16, 8, 0, 1, 0, Z_DEFAULT_STRATEGY, 0, false, false};
  const Bytes interlaced = png_of(adam7, fixture::zlib_compress(raw_of(adam7), 0));
  // Passes 1 to 4 take 2*3 + 2*3 + 2*5 + 4*5 = 42 bytes; pass 5 has rows of 9.
  const std::size_t in_pass_5 = find_chunk(interlaced, "IDAT").offset + 8 + 7 + 42 + 9 * 2 + 1;
  p = process(prefix(interlaced, in_pass_5), {"--salvage", "-e"});
  EXPECT_NE(p.run.err.find(": IDAT: salvaged: pass 5 of 7 reached, 2 of its 4 rows kept"), std::string::npos)
      << p.run.err;
}

// Without --salvage nothing changes; with it, a file that holds no image
// data at all still cannot be salvaged.
TEST(Salvage, OnlyWhenAskedAndOnlyWithImageData) {
  const Image im = {"grey8", 16, 16, 8, 0, 0, 6, Z_DEFAULT_STRATEGY, 0, true, false};
  const Bytes good = png_of(im, fixture::zlib_compress(raw_of(im), 6));
  const fixture::ChunkView idat = find_chunk(good, "IDAT");
  const Bytes cut = prefix(good, idat.offset + 8 + idat.length / 2);
  Processed p = process(cut);
  EXPECT_EQ(p.run.status, TRUNC | STREAM | FILE_ERR);
  EXPECT_FALSE(p.out_exists);

  const struct {
    const char *name;
    std::size_t cut;
  } hopeless[] = {
      {"inside IHDR", 20},
      {"inside the text before the image data", find_chunk(good, "tEXt").offset + 9},
      {"inside the first IDAT header", idat.offset + 5},
      {"inside the zlib header", idat.offset + 9},
  };
  for (const auto &c : hopeless) {
    SCOPED_TRACE(c.name);
    Processed plain = process(prefix(good, c.cut));
    Processed salvaged = process(prefix(good, c.cut), {"--salvage"});
    EXPECT_EQ(salvaged.run.status, plain.run.status);
    EXPECT_NE(salvaged.run.status & FILE_ERR, 0);
    EXPECT_EQ(salvaged.run.out.substr(0, salvaged.run.out.rfind(' ')), plain.run.out.substr(0, plain.run.out.rfind(' ')));
    EXPECT_FALSE(salvaged.out_exists);
  }

  // Image data of more than 4 GiB is not invented from a few bytes.
  fixture::ImageSpec huge;
  huge.width = 40000;
  huge.height = 40000;
  huge.bit_depth = 8;
  huge.colour_type = 6;
  const Bytes rows = fixture::zlib_compress(Bytes(160001 * 4, 0), 6);
  const Bytes big = prefix(fixture::wrap_png(huge, fixture::chunk("IDAT", rows)), 33 + 8 + rows.size() / 2);
  Processed plain = process(big);
  Processed salvaged = process(big, {"--salvage", "-e"});
  EXPECT_EQ(salvaged.run.status, plain.run.status);
  EXPECT_NE(salvaged.run.err.find("salvage: image data larger than 4 GiB"), std::string::npos) << salvaged.run.err;
  EXPECT_FALSE(salvaged.out_exists);
}

// --max re-splits the salvaged stream like any other; in place, the input is
// replaced only when --salvage applies to it.
TEST(Salvage, RechunksWithMaxAndRepairsInPlaceOnlyWhenAsked) {
  const Image im = {"rgb8", 40, 40, 8, 2, 0, 6, Z_DEFAULT_STRATEGY, 0, false, false};
  const Bytes good = png_of(im, fixture::zlib_compress(raw_of(im), 6));
  const fixture::ChunkView idat = find_chunk(good, "IDAT");
  const Bytes cut = prefix(good, idat.offset + 8 + idat.length / 3);
  Processed p = process(cut, {"--salvage", "--max=100"});
  ASSERT_TRUE(p.out_exists) << p.run.out << p.run.err;
  ASSERT_TRUE(fixture::decodes(p.out));
  const std::vector<std::uint32_t> lengths = idat_lengths(p.out);
  ASSERT_GT(lengths.size(), 1U);
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 100U);
  EXPECT_LE(lengths.back(), 100U);

  fixture::TempDir dir;
  const std::string a = dir.write("a.png", cut), b = dir.write("b.png", cut);
  fixture::RunResult r = fixture::run_chunkmend({"-q", "-q", "--suffix=", a, "--salvage", b});
  EXPECT_EQ(r.status, TRUNC | STREAM | FILE_ERR);
  EXPECT_EQ(fixture::read_file(a), cut);
  const Bytes replaced = fixture::read_file(b);
  EXPECT_NE(replaced, cut);
  EXPECT_TRUE(fixture::decodes(replaced));

  // Workers get the option with the file's other settings.
  const std::string c = dir.write("c.png", cut), d = dir.write("d.png", cut);
  r = fixture::run_chunkmend({"-q", "-q", "-j", "2", "--salvage", "--suffix=.out", c, d});
  EXPECT_EQ(r.status, TRUNC | STREAM);
  EXPECT_EQ(fixture::read_file(c + ".out"), replaced);
  EXPECT_EQ(fixture::read_file(d + ".out"), replaced);
}

} // namespace
