// chunkmend against its reference build, whose every inflate pass goes one
// byte at a time: the same standard output, standard error, exit status and
// output bytes for every file and option set.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;

struct Sample {
  std::string name;
  Bytes png;
};

// Rows that repeat a row `rows_back` rows up: the IDAT stream needs a window
// that covers that distance.
Bytes repeating_rows(std::uint32_t width, std::uint32_t height, std::uint32_t rows_back) {
  Bytes raw = fixture::image_data(width, height, 8, 0, 0, 5);
  const std::size_t row = width + 1;
  for (std::size_t y = rows_back; y < height; y += 3)
    for (std::size_t x = 1; x < row; ++x) raw[y * row + x] = raw[(y - rows_back) * row + x];
  return raw;
}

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

const std::vector<std::vector<std::string>> kOptionSets = {
    {}, {"-o"}, {"-e", "-v", "-v", "-v"}, {"--max=100"}, {"-o", "--max=1", "-e"}, {"-q"}};

TEST(Program, SameAsReference) {
  fixture::TempDir dir;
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
      EXPECT_EQ(fast.status, literal.status);
      EXPECT_EQ(fast.out, literal.out);
      EXPECT_EQ(fast.err, literal.err);
      EXPECT_TRUE(fast_out == literal_out);
    }
  }
}

} // namespace
