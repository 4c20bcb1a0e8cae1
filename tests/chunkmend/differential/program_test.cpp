// chunkmend against its reference build, whose every inflate pass goes one
// byte at a time: the same standard output, standard error (but for the way
// each traced pass went), exit status and output bytes for every file and
// option set; and the same again with the image data's zlib check on a
// second thread beside the decoder (--threads=2).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "chunkmend/zcheck/zstream.h"
#include "zcheck/back_check.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;

struct Sample {
  std::string name;
  Bytes png;
};

std::vector<Sample> samples() {
  using namespace fixture;
  std::vector<Sample> out;
  ImageSpec grey;
  grey.width = 200;
  grey.height = 120;
  Bytes raw = repeating_rows(200, 120, 20); // distance 4020: 12 bits
  for (int bits : {9, 12, 15}) {
    Bytes z = zlib_compress(raw, 9, 15);
    set_window(z, bits);
    out.push_back({"declared " + std::to_string(bits), wrap_png(grey, idat_chunks(z, {}))});
  }
  {
    Bytes z = zlib_compress(raw, 6, 15);
    out.push_back({"many chunks with empty ones", wrap_png(grey, idat_chunks(z, {0, 1, 0, 700, 0, 0, 3, 2000}))});
    Bytes extra = idat_chunks(concat({z, Bytes{9, 9, 9}}), {500});
    out.push_back({"extra data after the stream", wrap_png(grey, concat({extra, chunk("IDAT", Bytes(40, 7))}))});
    Bytes cut(z.begin(), z.end() - 30);
    out.push_back({"truncated stream", wrap_png(grey, idat_chunks(cut, {100}))});
    Bytes bad = z;
    bad[bad.size() / 2] ^= 0x33;
    out.push_back({"corrupted stream", wrap_png(grey, idat_chunks(bad, {}))});
    Bytes chk = z;
    chk[1] ^= 1;
    out.push_back({"wrong check value", wrap_png(grey, idat_chunks(chk, {64, 64}))});
  }
  {
    Bytes z = zlib_compress(raw, 0, 15);
    out.push_back({"stored blocks", wrap_png(grey, idat_chunks(z, {}))});
  }
  {
    ImageSpec rgba;
    rgba.width = 61;
    rgba.height = 47;
    rgba.colour_type = 6;
    rgba.interlace = 1;
    Bytes text_z = zlib_compress(text(std::string(3000, 'a') + "text"), 9, 15);
    set_window(text_z, 8);
    rgba.before_idat = {chunk("zTXt", concat({text("Comment"), Bytes{0, 0}, text_z})),
                        chunk("iTXt", concat({text("Title"), Bytes{0, 1, 0, 0, 0},
                                              zlib_compress(text("international"), 9, 9)}))};
    out.push_back({"text chunks", make_png(rgba)});
  }
  // Windows 8 to 14: data needing one bit more than declared, repaired; the
  // same declaring 15 bits, searched downward with -o; damaged and cut.
  for (int bits = 8; bits <= 14; ++bits) {
    const std::uint32_t rows_back = (1U << (bits - 8)) + 1; // rows of 256 bytes
    ImageSpec spec;
    spec.width = 255;
    spec.height = 3 * rows_back + 40;
    Bytes z = zlib_compress(repeating_rows(spec.width, spec.height, rows_back), 6, 15);
    const std::string b = std::to_string(bits);
    out.push_back({"needs " + std::to_string(bits + 1) + ", declared 15", wrap_png(spec, idat_chunks(z, {300, 0, 1}))});
    set_window(z, bits);
    out.push_back({"needs " + std::to_string(bits + 1) + ", declared " + b, wrap_png(spec, idat_chunks(z, {1, 1, 4000}))});
    Bytes bad = z;
    bad[bad.size() * 2 / 3] ^= 0x40;
    out.push_back({"damaged, declared " + b, wrap_png(spec, idat_chunks(bad, {}))});
    Bytes cut(z.begin(), z.begin() + static_cast<long>(z.size() * 3 / 4));
    out.push_back({"cut, declared " + b, wrap_png(spec, idat_chunks(cut, {}))});
  }
  {
    // The self-check's separating streams, each in a zTXt chunk.
    ImageSpec spec;
    for (std::size_t i = 0; i < chunkmend::back_fixture_count; ++i) {
      const chunkmend::back_fixture &f = chunkmend::back_fixtures[i];
      Bytes z = {static_cast<std::uint8_t>(0x08 | ((f.window_bits - 8) << 4)), 0};
      fix_fcheck(z);
      Bytes body(chunkmend::BACK_FIXTURE_MAX);
      body.resize(chunkmend::back_fixture_bytes(&f, body.data()));
      z.insert(z.end(), body.begin(), body.end());
      spec.before_idat.push_back(chunk("zTXt", concat({text("Comment"), Bytes{0, 0}, z})));
    }
    out.push_back({"separating streams", make_png(spec)});
  }
  {
    // The scan decoder's hand-built streams, each in a zTXt chunk declaring
    // 8 bits, so that every one goes through a window search.
    ImageSpec spec;
    for (const zfix::DecoderCase &c : zfix::decoder_cases())
      spec.before_idat.push_back(
          chunk("zTXt", concat({text("Comment"), Bytes{0, 0}, zfix::with_window(c.stream, 8)})));
    out.push_back({"decoder cases", make_png(spec)});
  }
  {
    // A preset dictionary in a zTXt chunk: the chunk is dropped.
    Bytes z = zlib_compress(text("dictionary"), 9, 15);
    z[1] = static_cast<std::uint8_t>((z[1] & 0xC0) | 0x20);
    fix_fcheck(z);
    ImageSpec spec;
    spec.before_idat = {chunk("zTXt", concat({text("k"), Bytes{0, 0}, z}))};
    out.push_back({"preset dictionary", make_png(spec)});
  }
  return out;
}

// Standard error with the way each pass went left out of its trace line.
std::string same_ways(std::string err) {
  for (const char *way : {" inflateBack\n", " inflate\n", " one-byte\n", " scan\n"})
    for (std::size_t at; (at = err.find(way)) != std::string::npos;) err.replace(at, std::strlen(way), " <way>\n");
  return err;
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {}, {"-o"}, {"-e", "-v", "-v", "-v"}, {"--max=100"}, {"-o", "--max=1", "-e"}, {"-q"}, {"-o", "-v", "-e"}};

TEST(Program, SameAsReference) {
  fixture::TempDir dir;
  int back_passes = 0; // runs whose trace shows the block pass below 15 bits
  int scan_passes = 0; // runs whose trace shows a pass answered by the scan
  for (const Sample &s : samples()) {
    const std::string in = dir.write("in.png", s.png);
    const std::string out = dir.file("out.png");
    for (const auto &options : kOptionSets) {
      std::vector<std::string> args = options;
      args.push_back("--out=" + out);
      args.push_back(in);
      std::string label = s.name;
      for (const auto &o : options) label += " " + o;
      SCOPED_TRACE(label);
      fixture::RunResult fast = fixture::run_chunkmend(args);
      Bytes fast_out = fixture::file_exists(out) ? fixture::read_file(out) : Bytes{};
      std::remove(out.c_str());
      fixture::RunResult literal = fixture::run_program(CHUNKMEND_LITERAL_EXE, args);
      Bytes literal_out = fixture::file_exists(out) ? fixture::read_file(out) : Bytes{};
      std::remove(out.c_str());
      std::vector<std::string> beside_args = args;
      beside_args.insert(beside_args.begin(), "--threads=2");
      fixture::RunResult beside = fixture::run_chunkmend(beside_args);
      Bytes beside_out = fixture::file_exists(out) ? fixture::read_file(out) : Bytes{};
      std::remove(out.c_str());
      EXPECT_EQ(fast.status, literal.status);
      EXPECT_EQ(fast.out, literal.out);
      EXPECT_EQ(same_ways(fast.err), same_ways(literal.err));
      EXPECT_TRUE(fast_out == literal_out);
      EXPECT_EQ(beside.status, literal.status);
      EXPECT_EQ(beside.out, literal.out);
      EXPECT_EQ(same_ways(beside.err), same_ways(literal.err));
      EXPECT_TRUE(beside_out == literal_out);
      if (fast.err.find(" inflateBack\n") != std::string::npos) ++back_passes;
      if (fast.err.find(" scan\n") != std::string::npos) ++scan_passes;
    }
  }
  EXPECT_GT(back_passes, 10);
  EXPECT_GT(scan_passes, 10);
}

} // namespace
