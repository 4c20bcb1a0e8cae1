// Batch runs through the program: each file's own result line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;
using fixture::ImageSpec;
using fixture::RunResult;
using fixture::TempDir;
using samples::lines_of;
using samples::run_in;

// Rows that repeat the row 30 above: the stream needs a 12-bit window.
Bytes repeating_rows_stream() {
  Bytes raw = fixture::image_data(100, 64, 8, 0, 0, 7);
  for (std::size_t y = 30; y < 64; ++y)
    for (std::size_t x = 0; x < 101; ++x) raw[y * 101 + x] = raw[(y - 30) * 101 + x];
  return fixture::zlib_compress(raw, 9, 15);
}

Bytes with_stream(const Bytes &stream) {
  ImageSpec grey;
  grey.width = 100;
  grey.height = 64;
  return fixture::wrap_png(grey, fixture::idat_chunks(stream, {}));
}

Bytes text_chunk() { return fixture::chunk("tEXt", samples::text_data()); }

Bytes with_before_idat(std::vector<Bytes> chunks) {
  ImageSpec spec;
  spec.before_idat = std::move(chunks);
  return fixture::make_png(spec);
}

Bytes bad_crc(const Bytes &chunk) {
  Bytes c = chunk;
  c.back() ^= 0x01;
  return c;
}

// A tEXt chunk whose length field is 3 too large.
Bytes long_length_text() {
  Bytes c = text_chunk();
  c[3] = static_cast<std::uint8_t>(c[3] + 3);
  return c;
}

// A zTXt chunk whose stream stops halfway: it cannot be decoded and is left out.
Bytes cut_ztxt() {
  Bytes stream = fixture::zlib_compress(fixture::text("a comment long enough to need some deflate blocks"));
  stream.resize(stream.size() / 2);
  return fixture::chunk("zTXt", fixture::concat({fixture::text(std::string("Comment\0\0", 9)), stream}));
}

struct ResultCase {
  const char *file;
  Bytes png;               // empty: the file is not written
  std::vector<std::string> options; // given before this file
  const char *expected;    // the line's fields before the file name
};

// One file for each kind of finding; the options that some need come last,
// since they hold for every file after them.
std::vector<ResultCase> result_cases() {
  Bytes tfb = repeating_rows_stream();
  fixture::set_window(tfb, 10);
  Bytes bad_check = repeating_rows_stream();
  bad_check[1] ^= 0x01;
  return {
      {"clean.png", samples::clean_png(), {}, "RESULT 00 clean 0 0 0 0"},
      {"crc.png", with_before_idat({bad_crc(text_chunk())}), {}, "RESULT 02 crc 1 0 0 0"},
      {"two-crc.png", with_before_idat({bad_crc(text_chunk()), bad_crc(fixture::chunk("gAMA", fixture::be32(45455)))}),
       {}, "RESULT 02 crc 2 0 0 0"},
      {"length.png", with_before_idat({long_length_text()}), {}, "RESULT 04 length 0 1 0 0"},
      {"tfb.png", with_stream(tfb), {}, "RESULT 01 too-far-back 0 0 1 0"},
      // Without --optimize a wrong check value still makes the window search
      // run, and the copy declares the 12 bits that suffice.
      {"check.png", with_stream(bad_check), {}, "RESULT 00 zlib-check,smaller-window 0 0 1 0"},
      {"ztxt.png", with_before_idat({cut_ztxt()}), {}, "RESULT 00 dropped 0 0 0 1"},
      {"short.png", samples::first_bytes(fixture::signature(), 3), {}, "RESULT 18 truncated,unreadable 0 0 0 0"},
      {"cut.png", samples::first_bytes(with_before_idat({text_chunk()}), 60), {},
       "RESULT 1c length,truncated,unreadable 0 1 0 0"},
      {"missing.png", {}, {}, "RESULT 10 unreadable 0 0 0 0"},
      {"unwritable.png", samples::clean_png(), {"--out=nowhere/o.png"}, "RESULT 20 write-error 0 0 0 0"},
      {"stripped.png", with_before_idat({bad_crc(text_chunk())}), {"--strip=crc"}, "RESULT 02 crc,dropped 1 0 0 1"},
      {"optimize.png", with_stream(repeating_rows_stream()), {"-o"}, "RESULT 00 smaller-window 0 0 1 0"},
      // Not read at all, its output name being too long.
      {"refused.png", samples::clean_png(), {"--prefix=" + std::string(1030, 'p')}, "RESULT 20 write-error 0 0 0 0"},
  };
}

TEST(CliResults, OneLinePerFileWithItsOwnFindings) {
  TempDir dir;
  std::vector<std::string> args = {"-q", "-q", "--results"};
  std::string expected;
  int status = 0;
  for (const ResultCase &c : result_cases()) {
    if (!c.png.empty()) dir.write(c.file, c.png);
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.file);
    expected += std::string(c.expected) + " " + c.file + "\n";
    status |= std::stoi(std::string(c.expected).substr(7, 2), nullptr, 16);
  }
  RunResult r = run_in(dir, args);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, status) << "the exit code is still the OR of every file";
}

// The line comes after the file's summary and ERR lines, whatever the
// --quiet level; without the option nothing changes.
TEST(CliResults, FollowsTheFileLinesAndSurvivesQuiet) {
  TempDir dir;
  dir.write("a b.png", samples::clean_png());
  dir.write("short.png", samples::first_bytes(fixture::signature(), 3));
  RunResult plain = run_in(dir, {"a b.png", "short.png"});
  RunResult with = run_in(dir, {"--results", "a b.png", "short.png"});
  std::vector<std::string> lines = lines_of(plain.out), got = lines_of(with.out);
  ASSERT_EQ(lines.size(), 2U) << plain.out;
  EXPECT_EQ(got, (std::vector<std::string>{lines[0], "RESULT 00 clean 0 0 0 0 a b.png", lines[1],
                                            "RESULT 18 truncated,unreadable 0 0 0 0 short.png"}));
  EXPECT_EQ(with.status, plain.status);
  EXPECT_EQ(with.err, plain.err);

  RunResult quiet = run_in(dir, {"-q", "-q", "--results", "a b.png", "short.png"});
  EXPECT_EQ(quiet.out, "RESULT 00 clean 0 0 0 0 a b.png\nRESULT 18 truncated,unreadable 0 0 0 0 short.png\n");
}

} // namespace
