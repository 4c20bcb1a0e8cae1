// The IDAT stream: its size against the image, truncation, data after the end
// of the stream, rechunking with and without --max, and the length list.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/png_builder.h"
#include "zstream.h"

namespace {

using fixture::Bytes;
using fixture::ImageSpec;
using namespace zfix;

// IDAT chunks with exactly these data fields.
Bytes idats(const std::vector<Bytes> &datas) {
  Bytes out;
  for (const Bytes &d : datas) {
    Bytes c = fixture::chunk("IDAT", d);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes slice(const Bytes &b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// A one-row greyscale image whose stored stream is exactly `length` bytes.
struct Exact {
  ImageSpec spec;
  Bytes raw;
  Bytes stream;
};
Exact exact_stream(std::uint32_t length) {
  Exact e;
  e.spec.width = length - 12;
  e.spec.height = 1;
  e.raw = fixture::image_data(e.spec.width, 1, 8, 0, 0, length);
  e.stream = zlib_stored(e.raw);
  EXPECT_EQ(e.stream.size(), length);
  return e;
}

ImageSpec grey(std::uint32_t width, std::uint32_t height) {
  ImageSpec spec;
  spec.width = width;
  spec.height = height;
  return spec;
}

// The image needs exactly the filtered size; a byte more is only reported, a
// byte less stops the file.
TEST(ZcheckIdatSize, UncompressedSizeAgainstTheImage) {
  const ImageSpec spec = grey(16, 16);
  const Bytes raw = fixture::image_data(16, 16, 8, 0, 0, 4);
  for (int delta : {0, -1, 1}) {
    SCOPED_TRACE("delta " + std::to_string(delta));
    Bytes data = raw;
    if (delta < 0) data.pop_back();
    if (delta > 0) data.push_back(0x5a);
    const Bytes stream = fixture::zlib_compress(data, 6, 15);
    const Bytes png = fixture::wrap_png(spec, fixture::idat_chunks(stream, {}));
    Checked r = check(png, {"-e"});

    std::vector<std::string> lines = {
        ok_line("IDAT", "OK ", flevel_word(stream[1]), 15, 15, stream.size(), data.size())};
    if (delta < 0)
      lines.push_back(err_line("IDAT", 0, "libpng", "IDAT:_uncompressed_data_too_small"));
    EXPECT_EQ(r.lines(), lines);
    EXPECT_EQ(r.run.status, delta < 0 ? 0x10 : 0) << r.run.err;
    EXPECT_EQ(count(r.run.err, "in.png: IDAT: extra uncompressed data\n"), delta > 0 ? 1U : 0U)
        << r.run.err;
    EXPECT_EQ(count(r.run.err, "in.png: libpng error: IDAT: uncompressed data too small\n"),
              delta < 0 ? 1U : 0U)
        << r.run.err;
    if (delta >= 0) {
      EXPECT_EQ(r.out, png);
    }
  }
}

TEST(ZcheckIdatSize, TruncatedStreamCannotBeUncompressed) {
  const ImageSpec spec = grey(30, 30);
  const Bytes raw = fixture::image_data(30, 30, 8, 0, 0, 8, true);
  const Bytes full = fixture::zlib_compress(raw, 9, 15);
  struct Case {
    std::size_t cut; // bytes removed from the end
    std::vector<std::uint32_t> sizes;
  };
  const Case cases[] = {
      {1, {}}, {4, {}}, {5, {100, 1}}, {full.size() - 2, {}}, {full.size() / 2, {1, 1, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE("cut " + std::to_string(c.cut));
    const Bytes stream = slice(full, 0, full.size() - c.cut);
    Checked r = check(fixture::wrap_png(spec, fixture::idat_chunks(stream, c.sizes)), {"-e"});
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{skp_line("IDAT", flevel_word(full[1]), 15, "Z_BUF_ERROR",
                                                 stream.size(), "[truncated]"),
                                        err_line("IDAT", 0, "zlib", "could_not_uncompress_IDAT")}));
    EXPECT_EQ(r.run.status, 0x10);
    EXPECT_EQ(count(r.run.err, "in.png: IDAT: zlib error: -5 (Z_BUF_ERROR) ([truncated])\n"), 1U)
        << r.run.err;
  }
}

// Without a single header byte the FLEVEL word is free; the rest is not.
TEST(ZcheckIdatSize, OnlyEmptyIdatChunksAreTruncated) {
  const ImageSpec spec = grey(4, 4);
  for (std::size_t n : {1U, 3U, 20U}) {
    SCOPED_TRACE(std::to_string(n) + " empty chunks");
    Checked r = check(fixture::wrap_png(spec, idats(std::vector<Bytes>(n))));
    const std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 2U) << r.run.out;
    EXPECT_EQ(lines[0].rfind("IDAT SKP ", 0), 0U) << lines[0];
    const std::string tail = " 16 Z_OK 0 [truncated] in.png";
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
    EXPECT_EQ(lines[1], err_line("IDAT", 0, "zlib", "could_not_uncompress_IDAT"));
    EXPECT_EQ(r.run.status, 0x10);
  }
}

// Whatever follows the end of the stream, in its last chunk or in further
// IDAT chunks, is left out; one message says so, and only for real bytes.
TEST(ZcheckIdatCut, DataAfterTheStreamIsNotEmitted) {
  const ImageSpec spec = grey(8, 8);
  const Bytes raw = fixture::image_data(8, 8, 8, 0, 0, 6);
  const Bytes s = zlib_stored(raw); // any window decodes it
  const Bytes junk = {0xde, 0xad, 0xbe, 0xef, 0x00, 0xff, 0x55};
  const Bytes tail1 = fixture::concat({slice(s, 40, s.size()), junk});
  struct Case {
    const char *name;
    std::vector<Bytes> in;
    std::vector<Bytes> out;
    bool optimize;
    bool message;
  };
  const std::vector<Case> cases = {
      {"junk in the only chunk", {fixture::concat({s, junk})}, {s}, false, true},
      {"junk in the last chunk and after it",
       {slice(s, 0, 40), tail1, junk, {}},
       {slice(s, 0, 40), slice(s, 40, s.size())},
       false,
       true},
      {"junk chunks after an exact end",
       {slice(s, 0, 40), slice(s, 40, s.size()), junk, junk},
       {slice(s, 0, 40), slice(s, 40, s.size())},
       false,
       true},
      {"empty chunks after an exact end", {s, {}, {}}, {s}, false, false},
      {"empty then junk after an exact end", {s, {}, junk}, {s}, false, true},
      {"every trial sees the cut list",
       {slice(s, 0, 40), tail1, junk},
       {slice(s, 0, 40), slice(s, 40, s.size())},
       true,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"-e"};
    if (c.optimize) options.push_back("-o");
    Checked r = check(fixture::wrap_png(spec, idats(c.in)), options);

    std::vector<Bytes> expected = c.out;
    if (c.optimize) {
      fixture::set_window(expected.front(), 8);
      EXPECT_EQ(r.lines(), std::vector<std::string>{
                               ok_line("IDAT", "OPT", "supfast", 15, 8, s.size(), raw.size())});
    } else {
      EXPECT_EQ(r.lines(), std::vector<std::string>{
                               ok_line("IDAT", "OK ", "supfast", 15, 15, s.size(), raw.size())});
    }
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(count(r.run.err, "in.png: IDAT: extra compressed data\n"), c.message ? 1U : 0U)
        << r.run.err;
    EXPECT_EQ(r.out, fixture::wrap_png(spec, idats(expected)));
    std::string error;
    EXPECT_TRUE(fixture::decodes(r.out, nullptr, &error)) << error;
  }
}

TEST(ZcheckIdatCut, ExtraCompressedDataIsSilentWithoutErrors) {
  const ImageSpec spec = grey(8, 8);
  const Bytes s = zlib_stored(fixture::image_data(8, 8, 8, 0, 0, 6));
  Checked r = check(fixture::wrap_png(spec, idats({s, {1, 2, 3}})));
  EXPECT_EQ(r.run.err, "");
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.out, fixture::wrap_png(spec, idats({s})));
}

// --max cuts the data into chunks of that size, the last holding the rest,
// across input chunk boundaries (empty input chunks included).
TEST(ZcheckRechunk, MaxSplitsTheDataAcrossInputChunks) {
  struct Case {
    const char *max;
    std::uint32_t length;
    std::vector<std::uint32_t> in;
    std::vector<std::uint32_t> out;
  };
  const std::vector<std::uint32_t> nine = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 292};
  const std::vector<Case> cases = {
      {"--max=1000", 8292, {8192, 100}, nine},
      {"--max=1000", 1800, {600, 600, 600}, {1000, 800}},
      {"--max=600", 1800, {600, 600, 600}, {600, 600, 600}},
      {"--max=599", 1800, {600, 600, 600}, {599, 599, 599, 3}},
      {"--max=1800", 1800, {600, 600, 600}, {1800}},
      {"--max=5000", 1800, {600, 600, 600}, {1800}},
      {"--max", 1800, {600, 600, 600}, {1800}},
      {"--max=700", 1800, {0, 600, 0, 0, 1200}, {700, 700, 400}},
      {"--max=1000", 1800, {1, 1799}, {1000, 800}},
      {"--max=7", 30, {30}, {7, 7, 7, 7, 2}},
      {"--max=1", 13, {5, 0, 8}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.max) + " over " + std::to_string(c.length));
    const Exact e = exact_stream(c.length);
    const Bytes png = fixture::wrap_png(e.spec, fixture::idat_chunks(e.stream, c.in));
    ASSERT_EQ(idat_lengths(png), c.in);
    Checked r = check(png, {"-e", c.max});
    EXPECT_EQ(r.lines(), std::vector<std::string>{
                             ok_line("IDAT", "OK ", "supfast", 15, 15, c.length, e.raw.size())});
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(idat_lengths(r.out), c.out);
    // The whole file: every chunk with its CRC from zlib, nothing else changed.
    EXPECT_EQ(r.out, fixture::wrap_png(e.spec, fixture::idat_chunks(e.stream, c.out)));
    Bytes pixels;
    std::string error;
    EXPECT_TRUE(fixture::decodes(r.out, &pixels, &error)) << error;
    EXPECT_EQ(pixels, slice(e.raw, 1, e.raw.size()));
  }
}

TEST(ZcheckRechunk, MaxAfterTheEndOfTheStreamStillCuts) {
  const Exact e = exact_stream(1800);
  const Bytes junk(50, 0xa7);
  Bytes last = fixture::concat({slice(e.stream, 1200, 1800), junk});
  const Bytes png = fixture::wrap_png(
      e.spec, idats({slice(e.stream, 0, 600), slice(e.stream, 600, 1200), last, junk}));
  Checked r = check(png, {"-e", "--max=1000"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(count(r.run.err, "in.png: IDAT: extra compressed data\n"), 1U) << r.run.err;
  EXPECT_EQ(r.out, fixture::wrap_png(e.spec, fixture::idat_chunks(e.stream, {1000, 800})));
}

// A header rewrite with tiny output chunks: the replaced CMF and FLG land in
// whichever output chunks hold them, each CRC over the bytes as emitted.
TEST(ZcheckRechunk, HeaderRewriteInTinyChunks) {
  const ImageSpec spec = grey(4, 4);
  const Bytes raw = fixture::image_data(4, 4, 8, 0, 0, 12);
  Bytes bad = zlib_stored(raw);
  bad[1] = static_cast<std::uint8_t>(bad[1] ^ 0x03); // wrong FCHECK
  // The stored data needs no window: the new CMF declares 8 bits.
  const Bytes fixed = with_window(bad, 8);
  ASSERT_NE(fixed[0], bad[0]);
  for (std::uint32_t max : {1U, 2U, 3U}) {
    SCOPED_TRACE("max " + std::to_string(max));
    Checked r = check(fixture::wrap_png(spec, fixture::idat_chunks(bad, {})),
                      {"--max=" + std::to_string(max)});
    EXPECT_EQ(r.lines(), std::vector<std::string>{
                             ok_line("IDAT", "CHK", "supfast", 15, 8, bad.size(), raw.size())});
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    const std::vector<std::uint32_t> sizes((bad.size() + max - 1) / max, max);
    EXPECT_EQ(r.out, fixture::wrap_png(spec, fixture::idat_chunks(fixed, sizes)));
    const std::vector<fixture::ChunkView> chunks = fixture::parse_chunks(r.out);
    ASSERT_GE(chunks.size(), 4U);
    if (max == 1) {
      EXPECT_EQ(chunks[1].data, Bytes{fixed[0]});
      EXPECT_EQ(chunks[1].crc, fixture::chunk_crc("IDAT", {fixed[0]}));
      EXPECT_EQ(chunks[2].data, Bytes{fixed[1]});
      EXPECT_EQ(chunks[2].crc, fixture::chunk_crc("IDAT", {fixed[1]}));
    }
    std::string error;
    EXPECT_TRUE(fixture::decodes(r.out, nullptr, &error)) << error;
  }
}

// `index` chunks of 5 bytes, then an empty one.
std::vector<std::uint32_t> with_empty_at(std::size_t index) {
  std::vector<std::uint32_t> sizes(index, 5);
  sizes.push_back(0);
  return sizes;
}

std::vector<std::uint32_t> fives_then_empty(std::size_t fives, std::size_t empties) {
  std::vector<std::uint32_t> sizes(fives, 5);
  sizes.resize(fives + empties, 0);
  return sizes;
}

// Without --max each input chunk gives one output chunk of its length, empty
// ones included, so a clean file is copied as it is; only empty chunks after
// the end of the stream are left out.
TEST(ZcheckRechunk, EmptyIdatChunksWithoutMax) {
  const ImageSpec spec = grey(20, 20);
  const Bytes raw = fixture::image_data(20, 20, 8, 0, 0, 13);
  const Bytes s = zlib_stored(raw);
  const std::uint32_t n = static_cast<std::uint32_t>(s.size());
  struct Case {
    const char *name;
    std::vector<std::uint32_t> in;  // the last input chunk takes what is left
    std::vector<std::uint32_t> out; // empty: as in the input
    bool bad_fcheck;
  };
  const std::vector<Case> cases = {
      {"first", {0}, {}, false},
      {"middle", {100, 0}, {}, false},
      {"several in the middle", {100, 0, 0, 0}, {}, false},
      {"first and middle", {0, 0, 50, 0, 1}, {}, false},
      {"between one-byte chunks", {1, 0, 1, 0}, {}, false},
      {"around a rewritten header", {0, 1, 0, 0, 1, 0}, {}, true},
      // The length list is kept in blocks of 16, 32, 64 entries.
      {"last of the first block", with_empty_at(15), {}, false},
      {"first of the second block", with_empty_at(16), {}, false},
      {"last of the second block", with_empty_at(47), {}, false},
      {"a whole block", fives_then_empty(16, 32), {}, false},
      {"trailing", {n, 0}, {n}, false},
      {"trailing two", {100, n - 100, 0, 0}, {100, n - 100}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = s;
    if (c.bad_fcheck) stream[1] = static_cast<std::uint8_t>(stream[1] ^ 0x01);
    const Bytes png = fixture::wrap_png(spec, fixture::idat_chunks(stream, c.in));
    Checked r = check(png, {"-e"});
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(count(r.run.err, "extra compressed data"), 0U) << r.run.err;
    if (c.bad_fcheck) {
      EXPECT_EQ(r.out, fixture::wrap_png(spec, fixture::idat_chunks(with_window(stream, 8), c.in)));
    } else if (c.out.empty()) {
      EXPECT_EQ(r.out, png);
    } else {
      EXPECT_EQ(r.out, fixture::wrap_png(spec, fixture::idat_chunks(stream, c.out)));
    }
    std::string error;
    EXPECT_TRUE(fixture::decodes(r.out, nullptr, &error)) << error;
  }
}

// The lengths live in blocks of 16, 32, 64, ...; counts around each block
// boundary, with and without --max summing across blocks.
ImageSpec many_chunk_spec() { return grey(100, 100); }

Bytes many_chunk_stream() {
  return fixture::zlib_compress(fixture::image_data(100, 100, 8, 0, 0, 21), 6, 15);
}

// `n` IDAT chunks: n - 1 of `each` bytes and the rest in the last.
std::vector<std::uint32_t> split(std::size_t n, std::uint32_t each) {
  return std::vector<std::uint32_t>(n - 1, each);
}

TEST(ZcheckIdatList, ManyChunksAcrossBlocks) {
  const ImageSpec spec = many_chunk_spec();
  const Bytes s = many_chunk_stream();
  struct Case {
    std::size_t chunks;
    std::uint32_t each;
    const char *max; // null: keep the input's lengths
  };
  const Case cases[] = {{16, 5, nullptr},      {17, 5, nullptr},        {48, 5, nullptr},
                        {49, 5, nullptr},      {112, 5, nullptr},       {113, 5, nullptr},
                        {241, 3, nullptr},     {49, 100, "--max=1000"}, {113, 7, "--max=333"},
                        {113, 0, "--max=4096"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.chunks) + " chunks" + (c.max ? std::string(" ") + c.max : ""));
    const std::vector<std::uint32_t> sizes = split(c.chunks, c.each);
    const Bytes png = fixture::wrap_png(spec, fixture::idat_chunks(s, sizes));
    ASSERT_EQ(idat_lengths(png).size(), c.chunks);
    std::vector<std::string> options;
    if (c.max) options.push_back(c.max);
    Checked r = check(png, options);
    EXPECT_EQ(r.lines(), std::vector<std::string>{
                             ok_line("IDAT", "OK ", flevel_word(s[1]), 15, 15, s.size(), 10100)});
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    if (c.max == nullptr) {
      EXPECT_EQ(r.out, png);
    } else {
      const std::uint32_t max =
          static_cast<std::uint32_t>(std::stoul(std::string(c.max).substr(6)));
      EXPECT_EQ(r.out, fixture::wrap_png(spec, fixture::idat_chunks(s, std::vector<std::uint32_t>(
                                                                           s.size() / max, max))));
    }
  }
}

// The stream ends in the second block, with junk chunks after it that fill
// a third: the list is cut there and nothing after it is emitted.
Bytes cut_in_second_block(const Bytes &s, std::vector<Bytes> *emitted) {
  std::vector<Bytes> in;
  for (std::size_t i = 0; i < 19; ++i) in.push_back(slice(s, i * 50, i * 50 + 50));
  *emitted = in;
  emitted->push_back(slice(s, 950, s.size()));
  in.push_back(fixture::concat({slice(s, 950, s.size()), Bytes(7, 0x33)}));
  for (int i = 0; i < 40; ++i) in.push_back(Bytes(10, static_cast<std::uint8_t>(i)));
  return idats(in);
}

TEST(ZcheckIdatList, StreamEndingInALaterBlock) {
  const ImageSpec spec = many_chunk_spec();
  const Bytes s = many_chunk_stream();
  std::vector<Bytes> emitted;
  const Bytes png = fixture::wrap_png(spec, cut_in_second_block(s, &emitted));
  for (const char *max : {"", "--max=64"}) {
    SCOPED_TRACE(max);
    std::vector<std::string> options = {"-e", "-o"};
    if (*max) options.push_back(max);
    Checked r = check(png, options);
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(count(r.run.err, "in.png: IDAT: extra compressed data\n"), 1U) << r.run.err;
    const Bytes data = idat_data(r.out);
    ASSERT_EQ(data.size(), s.size());
    EXPECT_EQ(fixture::zlib_inflate(data), fixture::image_data(100, 100, 8, 0, 0, 21));
    // Only the header may change (by the optimize search).
    EXPECT_EQ(slice(data, 2, data.size()), slice(s, 2, s.size()));
    if (*max) {
      std::vector<std::uint32_t> expected(s.size() / 64, 64);
      if (s.size() % 64 != 0) expected.push_back(static_cast<std::uint32_t>(s.size() % 64));
      EXPECT_EQ(idat_lengths(r.out), expected);
    } else {
      std::vector<std::uint32_t> expected;
      for (const Bytes &b : emitted) expected.push_back(static_cast<std::uint32_t>(b.size()));
      EXPECT_EQ(idat_lengths(r.out), expected);
    }
    std::string error;
    EXPECT_TRUE(fixture::decodes(r.out, nullptr, &error)) << error;
  }
}

// Later files reuse the blocks of earlier ones, which keep stale counts and
// lengths; each file must see only its own.
TEST(ZcheckIdatList, FilesInOneRunShareTheBlocks) {
  const ImageSpec spec = many_chunk_spec();
  const Bytes s = many_chunk_stream();
  std::vector<Bytes> emitted;
  const Bytes cut = fixture::wrap_png(spec, cut_in_second_block(s, &emitted));
  const Bytes cut_out = fixture::wrap_png(spec, idats(emitted));
  struct File {
    const char *name;
    Bytes in;
    Bytes out;
  };
  auto plain = [&](std::size_t n) {
    Bytes png = fixture::wrap_png(spec, fixture::idat_chunks(s, split(n, 9)));
    return png;
  };
  const std::vector<File> files = {
      {"a100.png", plain(100), plain(100)}, {"b20.png", plain(20), plain(20)},
      {"c1.png", plain(1), plain(1)},       {"d-cut.png", cut, cut_out},
      {"e113.png", plain(113), plain(113)}, {"f17.png", plain(17), plain(17)},
      {"g-cut.png", cut, cut_out},          {"h49.png", plain(49), plain(49)},
  };
  fixture::TempDir dir;
  std::vector<std::string> args = {"--suffix=.out"};
  std::vector<std::string> expected;
  for (const File &f : files) {
    dir.write(f.name, f.in);
    args.push_back(f.name);
    expected.push_back(ok_line("IDAT", "OK ", flevel_word(s[1]), 15, 15, s.size(), 10100, f.name));
  }
  // A truncated stream is read to the end of its own list, never into the
  // lengths an earlier file left in the blocks after it.
  const Bytes short_stream = slice(s, 0, s.size() - 100);
  dir.write("i-trunc.png",
            fixture::wrap_png(spec, fixture::idat_chunks(short_stream, split(20, 9))));
  args.push_back("i-trunc.png");
  expected.push_back(skp_line("IDAT", flevel_word(s[1]), 15, "Z_BUF_ERROR", short_stream.size(),
                              "[truncated]", "i-trunc.png"));
  expected.push_back(err_line("IDAT", 0, "zlib", "could_not_uncompress_IDAT", "i-trunc.png"));
  // A file stopped in its IDAT stream leaves nothing behind for the next.
  const Bytes after_stop = plain(33);
  dir.write("j33.png", after_stop);
  args.push_back("j33.png");
  expected.push_back(ok_line("IDAT", "OK ", flevel_word(s[1]), 15, 15, s.size(), 10100, "j33.png"));

  fixture::RunOptions options;
  options.cwd = dir.path();
  fixture::RunResult r = fixture::run_chunkmend(args, options);
  EXPECT_EQ(r.status, 0x10) << r.err;
  EXPECT_EQ(r.out_lines(), expected);
  for (const File &f : files) {
    SCOPED_TRACE(f.name);
    const std::string out = dir.file(std::string(f.name) + ".out");
    ASSERT_TRUE(fixture::file_exists(out));
    EXPECT_EQ(fixture::read_file(out), f.out);
  }
  ASSERT_TRUE(fixture::file_exists(dir.file("j33.png.out")));
  EXPECT_EQ(fixture::read_file(dir.file("j33.png.out")), after_stop);
}

TEST(ZcheckIdatList, HundredThousandChunks) {
  const ImageSpec spec = grey(400, 260);
  const Bytes raw = fixture::image_data(400, 260, 8, 0, 0, 31);
  const Bytes s = fixture::zlib_compress(raw, 1, 15);
  ASSERT_GT(s.size(), 100000U);
  const Bytes png = fixture::wrap_png(spec, fixture::idat_chunks(s, split(100000, 1)));
  ASSERT_EQ(idat_lengths(png).size(), 100000U);
  Checked r = check(png);
  EXPECT_EQ(r.lines(), std::vector<std::string>{ok_line("IDAT", "OK ", flevel_word(s[1]), 15, 15,
                                                        s.size(), raw.size())});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_TRUE(r.out == png); // not EXPECT_EQ: a 1.3 MB difference is no help
}

} // namespace
