// The check of one zlib stream: the pass with the declared window, the repair
// of FCHECK and of "invalid distance too far back", the window search and the
// summary line that reports it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bignum/uarb.h"
#include "support/png_builder.h"
#include "zcheck/window_search.h"
#include "zstream.h"

namespace {

using fixture::Bytes;
using fixture::ImageSpec;
using namespace zfix;

// The fixtures below are only as good as their claims about zlib.
TEST(ZcheckFixture, KnownWindowNeedsExactlyItsWindow) {
  for (int w = 8; w <= 15; ++w) {
    SCOPED_TRACE("window " + std::to_string(w));
    KnownWindow k = known_window(w, 15);
    EXPECT_EQ(fixture::zlib_inflate(k.stream), k.raw);
    EXPECT_GT(k.raw.size(), std::size_t{1} << w);
    Trace fits = zlib_trace(with_window(k.stream, w));
    EXPECT_EQ(fits.rc, Z_STREAM_END);
    EXPECT_EQ(fits.consumed, k.stream.size());
    EXPECT_EQ(fits.produced, k.raw.size());
    if (w > 8) {
      Trace short_window = zlib_trace(with_window(k.stream, w - 1));
      EXPECT_EQ(short_window.rc, Z_DATA_ERROR);
      EXPECT_EQ(short_window.msg, "invalid distance too far back");
    }
  }
}

// Each stream goes in as the image data of a PNG; an undamaged stream whose
// header is right is reported "OK " with its true lengths and copied as it is.
TEST(ZcheckSummary, EveryWindowAndLevelIsOkWithTrueCounts) {
  ImageSpec spec;
  spec.width = 200;
  spec.height = 200;
  const Bytes raw = fixture::image_data(spec.width, spec.height, 8, 0, 0, 5, true);

  fixture::TempDir dir;
  std::vector<std::string> args = {"--suffix=.out"};
  std::vector<std::string> expected;
  std::vector<Bytes> inputs;
  for (int w = 8; w <= 15; ++w) {
    for (int level = 0; level <= 9; ++level) {
      Bytes stream = fixture::zlib_compress(raw, level, w);
      ASSERT_EQ(declared_bits(stream), w);
      ASSERT_EQ(fixture::zlib_inflate(stream), raw);
      // Some files split the stream so that counting goes on across chunks.
      std::vector<std::uint32_t> sizes;
      if (level % 3 == 1) sizes = {1, 700, 1};
      if (level % 3 == 2) sizes.assign(40, 257);
      Bytes png = fixture::wrap_png(spec, fixture::idat_chunks(stream, sizes));
      std::string name = "w" + std::to_string(w) + "l" + std::to_string(level) + ".png";
      dir.write(name, png);
      args.push_back(name);
      inputs.push_back(png);
      expected.push_back(
          ok_line("IDAT", "OK ", flevel_word(stream[1]), w, w, stream.size(), raw.size(), name));
    }
  }
  fixture::RunOptions options;
  options.cwd = dir.path();
  fixture::RunResult r = fixture::run_chunkmend(args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out_lines(), expected);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string &name = args[i + 1];
    ASSERT_TRUE(fixture::file_exists(dir.file(name + ".out"))) << name;
    EXPECT_EQ(fixture::read_file(dir.file(name + ".out")), inputs[i]) << name;
  }
}

// A stream whose needed window is known, under every way the check can end
// well. The printed counts are those of the last trial of the search, so a
// row names that trial when it failed (0: the last pass reached the end).
struct WindowCase {
  const char *name;
  int needed;
  int declared;
  int flevel;
  bool bad_fcheck;
  bool optimize;
  std::vector<std::uint32_t> sizes;
  const char *reason;
  int ok_bits;
  int last_failed_trial;
  int status;
};

const std::vector<WindowCase> kWindowCases = {
    {"plain check keeps a larger window", 12, 15, 2, false, false, {}, "OK ", 15, 0, 0},
    {"optimize lowers 15 to 12", 12, 15, 2, false, true, {}, "OPT", 12, 11, 0},
    {"optimize lowers 15 to 8", 8, 15, 3, false, true, {}, "OPT", 8, 0, 0},
    {"optimize lowers 13 to 9", 9, 13, 1, false, true, {2, 2, 300}, "OPT", 9, 8, 0},
    {"optimize keeps an exact 12", 12, 12, 0, false, true, {}, "OK ", 12, 11, 0},
    {"optimize keeps a needed 15", 15, 15, 2, false, true, {}, "OK ", 15, 14, 0},
    {"optimize keeps a declared 8", 8, 8, 2, false, true, {}, "OK ", 8, 0, 0},
    {"too far back 10 needs 12", 12, 10, 2, false, false, {}, "TFB", 12, 11, 1},
    {"too far back 8 needs 9", 9, 8, 3, false, false, {}, "TFB", 9, 0, 1},
    {"too far back 14 needs 15", 15, 14, 1, false, false, {}, "TFB", 15, 0, 1},
    {"too far back 8 needs 15", 15, 8, 2, false, false, {1, 1, 5000}, "TFB", 15, 0, 1},
    {"too far back with optimize", 12, 10, 2, false, true, {}, "TFB", 12, 11, 1},
    {"check value: smallest window written", 11, 15, 2, true, false, {}, "CHK", 11, 0, 0},
    {"check value: declared window kept", 11, 11, 1, true, false, {}, "CHK", 11, 10, 0},
    {"check value and too far back", 12, 10, 2, true, false, {}, "CHK", 12, 11, 1},
    {"check value, header across chunks", 11, 15, 3, true, false, {1, 1, 1000}, "CHK", 11, 0, 0},
    {"check value with optimize", 11, 15, 0, true, true, {}, "CHK", 11, 0, 0},
};

TEST(ZcheckWindowSearch, KnownWindowStreams) {
  for (const WindowCase &c : kWindowCases) {
    SCOPED_TRACE(c.name);
    KnownWindow k = known_window(c.needed, c.declared, c.flevel);
    Bytes stream = k.stream;
    if (c.bad_fcheck) stream[1] = static_cast<std::uint8_t>(stream[1] ^ 0x07);
    const Bytes png = fixture::wrap_png(k.spec, fixture::idat_chunks(stream, c.sizes));

    std::vector<std::string> options = {"-e"};
    if (c.optimize) options.push_back("--optimize");
    Checked r = check(png, options);

    unsigned long compressed = stream.size(), uncompressed = k.raw.size();
    if (c.last_failed_trial != 0) {
      Trace t = zlib_trace(with_window(stream, c.last_failed_trial));
      ASSERT_EQ(t.msg, "invalid distance too far back");
      compressed = t.consumed;
      uncompressed = t.produced;
    }
    EXPECT_EQ(r.lines(),
              std::vector<std::string>{ok_line("IDAT", c.reason, flevel_word(k.stream[1]),
                                               c.declared, c.ok_bits, compressed, uncompressed)});
    EXPECT_EQ(r.run.status, c.status) << r.run.err;
    // With -e, one message whenever the copy's header differs, saying why.
    const bool rewritten = c.bad_fcheck || c.ok_bits != c.declared;
    const std::string why = c.ok_bits > c.declared
                                ? (c.bad_fcheck ? "zlib distance too far back, header check value wrong"
                                                : "zlib distance too far back")
                                : (c.bad_fcheck ? "zlib header check value wrong" : "zlib window larger than needed");
    EXPECT_EQ(count(r.run.err, "in.png: IDAT: " + why + ": header rewritten, window bits " +
                                   std::to_string(c.declared) + " to " + std::to_string(c.ok_bits) + "\n"),
              rewritten ? 1U : 0U)
        << r.run.err;
    EXPECT_EQ(count(r.run.err, "header rewritten"), rewritten ? 1U : 0U) << r.run.err;
    EXPECT_EQ(count(r.run.err, "zlib error"), 0U) << r.run.err;

    // Only the two header bytes change, in whichever chunks hold them.
    const Bytes repaired = with_window(stream, c.ok_bits);
    EXPECT_EQ(r.out, fixture::wrap_png(k.spec, fixture::idat_chunks(repaired, c.sizes)));
    if (std::string(c.reason) == "OK ") {
      EXPECT_EQ(r.out, png);
    }
    const Bytes data = idat_data(r.out);
    ASSERT_GE(data.size(), 2U);
    EXPECT_EQ(declared_bits(data), c.ok_bits);
    EXPECT_EQ((data[0] * 256U + data[1]) % 31, 0U);
    EXPECT_EQ(fixture::zlib_inflate(data), k.raw);
    Bytes pixels;
    std::string error;
    EXPECT_TRUE(fixture::decodes(r.out, &pixels, &error)) << error;
    EXPECT_EQ(pixels, k.pixels);
  }
}

// The first block reaches back before the start of the output: no window
// cures that, so the check fails after its last trial with 15 bits.
Bytes hopeless_stream(const Bytes &raw, int declared) {
  std::vector<Token> tokens;
  add_literals(tokens, raw, 0, 1);
  tokens.push_back(Token{0, 3, 5});
  add_literals(tokens, raw, 4, raw.size());
  return zlib_wrap(deflate_fixed(tokens), raw, declared);
}

TEST(ZcheckWindowSearch, TooFarBackEvenAt15StopsTheImage) {
  ImageSpec spec;
  spec.width = 40;
  spec.height = 10;
  const Bytes raw = fixture::image_data(spec.width, spec.height, 8, 0, 0, 3);
  for (int declared : {15, 12, 8}) {
    for (bool optimize : {false, true}) {
      SCOPED_TRACE("declared " + std::to_string(declared) + (optimize ? " optimize" : ""));
      const Bytes stream = hopeless_stream(raw, declared);
      const Trace at15 = zlib_trace(with_window(stream, 15));
      ASSERT_EQ(at15.rc, Z_DATA_ERROR);
      ASSERT_EQ(at15.msg, "invalid distance too far back");

      std::vector<std::string> options = {"-e"};
      if (optimize) options.push_back("-o");
      Checked r = check(fixture::wrap_png(spec, fixture::idat_chunks(stream, {})), options);
      EXPECT_EQ(r.lines(), (std::vector<std::string>{
                               skp_line("IDAT", "default", declared, "Z_DATA_ERROR", at15.consumed,
                                        "invalid_distance_too_far_back"),
                               err_line("IDAT", 0x01, "zlib", "could_not_uncompress_IDAT")}));
      EXPECT_EQ(r.run.status, 0x11);
      // Only the final failure is an error; the failed trials before it are not.
      EXPECT_EQ(count(r.run.err,
                      "in.png: IDAT: zlib error: -3 (Z_DATA_ERROR) "
                      "(invalid distance too far back)\n"),
                1U)
          << r.run.err;
      EXPECT_EQ(count(r.run.err, "zlib error"), 2U) << r.run.err; // and "could not uncompress"
      EXPECT_EQ(count(r.run.err, "in.png: zlib error: could not uncompress IDAT"), 1U) << r.run.err;
    }
  }
}

// Only the exact too-far-back message starts a search; every other data
// error ends the check at once, without the status bit.
TEST(ZcheckWindowSearch, OtherDataErrorsAreNotTooFarBack) {
  ImageSpec spec;
  spec.width = 20;
  spec.height = 6;
  const Bytes raw = fixture::image_data(spec.width, spec.height, 8, 0, 0, 14);
  std::vector<Token> bad_code;
  add_literals(bad_code, raw, 0, 10);
  bad_code.push_back(Token{0, 3, 0});
  Bytes bad_adler = fixture::zlib_compress(raw, 6, 13);
  bad_adler.back() = static_cast<std::uint8_t>(bad_adler.back() ^ 0x80);
  struct Case {
    Bytes stream;
    const char *message;
  };
  const Case cases[] = {
      {zlib_wrap(deflate_fixed(bad_code), raw, 12), "invalid distance code"},
      {zlib_wrap({0x07, 0x00}, raw, 15), "invalid block type"},
      {zlib_wrap({0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}, raw, 9),
       "invalid stored block lengths"},
      {bad_adler, "incorrect data check"},
  };
  for (const Case &c : cases) {
    for (bool optimize : {false, true}) {
      SCOPED_TRACE(std::string(c.message) + (optimize ? " optimize" : ""));
      const Trace t = zlib_trace(c.stream);
      ASSERT_EQ(t.rc, Z_DATA_ERROR);
      ASSERT_EQ(t.msg, c.message);
      std::string escaped = c.message;
      for (char &ch : escaped)
        if (ch == ' ') ch = '_';

      std::vector<std::string> options = {"-e"};
      if (optimize) options.push_back("-o");
      Checked r = check(fixture::wrap_png(spec, fixture::idat_chunks(c.stream, {})), options);
      EXPECT_EQ(r.lines(), (std::vector<std::string>{
                               skp_line("IDAT", flevel_word(c.stream[1]), declared_bits(c.stream),
                                        "Z_DATA_ERROR", t.consumed, escaped),
                               err_line("IDAT", 0, "zlib", "could_not_uncompress_IDAT")}));
      EXPECT_EQ(r.run.status, 0x10);
      EXPECT_EQ(count(r.run.err, std::string("in.png: IDAT: zlib error: -3 (Z_DATA_ERROR) (") +
                                     c.message + ")\n"),
                1U)
          << r.run.err;
    }
  }
}

// CINFO above 7 declares more than 15 bits: zlib refuses the header itself,
// so no window is tried (any of 8..15 would decode these streams).
TEST(ZcheckWindowSearch, WindowAbove15IsRefusedNotSearched) {
  ImageSpec spec;
  spec.width = 30;
  spec.height = 20;
  const Bytes raw = fixture::image_data(spec.width, spec.height, 8, 0, 0, 9, true);
  for (int bits = 16; bits <= 23; ++bits) {
    for (bool optimize : {false, true}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + (optimize ? " optimize" : ""));
      Bytes stream = fixture::zlib_compress(raw, 9, 15);
      fixture::set_window(stream, bits);
      ASSERT_EQ(declared_bits(stream), bits);
      const Trace t = zlib_trace(stream);
      ASSERT_EQ(t.rc, Z_DATA_ERROR);
      ASSERT_EQ(t.msg, "invalid window size");

      std::vector<std::string> options = {"-e"};
      if (optimize) options.push_back("-o");
      Checked r = check(fixture::wrap_png(spec, fixture::idat_chunks(stream, {})), options);
      EXPECT_EQ(r.lines(), (std::vector<std::string>{
                               skp_line("IDAT", flevel_word(stream[1]), bits, "Z_DATA_ERROR",
                                        t.consumed, "invalid_window_size"),
                               err_line("IDAT", 0, "zlib", "could_not_uncompress_IDAT")}));
      EXPECT_EQ(r.run.status, 0x10);
      EXPECT_EQ(
          count(r.run.err, "in.png: IDAT: zlib error: -3 (Z_DATA_ERROR) (invalid window size)\n"),
          1U)
          << r.run.err;
    }
  }
}

// FDICT asks for a preset dictionary that a PNG cannot supply; zlib gives no
// message, which the two lines spell differently.
TEST(ZcheckWindowSearch, PresetDictionaryIsSkippedWithoutMessage) {
  ImageSpec spec;
  spec.width = 16;
  spec.height = 16;
  const Bytes raw = fixture::image_data(spec.width, spec.height, 8, 0, 0, 2);
  Bytes stream = fixture::zlib_compress(raw, 6, 15);
  stream[1] = static_cast<std::uint8_t>(stream[1] | 0x20);
  fixture::fix_fcheck(stream);
  const Trace t = zlib_trace(stream);
  ASSERT_EQ(t.rc, Z_NEED_DICT);

  Checked r = check(fixture::wrap_png(spec, fixture::idat_chunks(stream, {})), {"-e"});
  EXPECT_EQ(r.lines(),
            (std::vector<std::string>{skp_line("IDAT", flevel_word(stream[1]), 15, "Z_NEED_DICT",
                                               t.consumed, "[no_message]"),
                                      err_line("IDAT", 0, "zlib", "could_not_uncompress_IDAT")}));
  EXPECT_EQ(r.run.status, 0x10);
  EXPECT_EQ(count(r.run.err, "in.png: IDAT: zlib error: 2 (Z_NEED_DICT) ([no message])\n"), 1U)
      << r.run.err;

  // The JSON object keeps the stream, the stand-in message spelt with its space.
  Checked j = check(fixture::wrap_png(spec, fixture::idat_chunks(stream, {})), {"--json"});
  EXPECT_EQ(count(j.run.out, "\"streams\":[{\"chunk\":\"IDAT\",\"reason\":\"SKP\",\"level\":\"" +
                                 std::string(flevel_word(stream[1])) +
                                 "\",\"file_bits\":15,\"zlib_rc\":\"Z_NEED_DICT\",\"compressed\":" +
                                 std::to_string(t.consumed) + ",\"message\":\"[no message]\"}]"),
            1U)
      << j.run.out;
}

// The smallest window holding a size, at both sides of every boundary.
TEST(ZcheckWindowSearch, MaxWindowBits) {
  struct Case {
    std::uint64_t size;
    int bits;
  };
  const Case cases[] = {{0, 8},      {1, 8},      {256, 8},    {257, 9},    {512, 9},
                        {513, 10},   {1024, 10},  {1025, 11},  {2048, 11},  {2049, 12},
                        {4096, 12},  {4097, 13},  {8192, 13},  {8193, 14},  {16384, 14},
                        {16385, 15}, {65535, 15}, {65536, 15}, {65537, 15}, {1ULL << 40, 15}};
  for (const Case &c : cases) {
    chunkmend::udigit num[5] = {0x1234, 0x5678, 0x9abc, 0xdef0, 0x1357};
    int digits = chunkmend::uarb_set(num, c.size);
    EXPECT_EQ(chunkmend::max_window_bits(num, digits), c.bits) << c.size;
  }
}

} // namespace
