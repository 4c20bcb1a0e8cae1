// Stress: long runs, huge counts and huge sizes, each checked for the right
// result and for bounded resources. None of them is timed: a search that was
// not linear would not finish a multi-megabyte input within the test timeout.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/png_builder.h"
#include "support/run_program.h"

using namespace fixture;

namespace {

using fixture::operator<<;

std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::size_t count_type(const Bytes &png, const std::string &type, std::uint64_t *data_bytes = nullptr) {
  std::size_t n = 0;
  for (const ChunkView &c : parse_chunks(png))
    if (c.type == type) {
      ++n;
      if (data_bytes) *data_bytes += c.length;
    }
  return n;
}

// A sanitizer build would hold freed memory back in its quarantine, which is
// growth of the allocator, not of the program.
void no_allocator_quarantine() {
#if defined(__SANITIZE_ADDRESS__)
  const char *old = std::getenv("ASAN_OPTIONS");
  std::string opts = std::string(old ? old : "") + (old && *old ? ":" : "") + "quarantine_size_mb=0";
  setenv("ASAN_OPTIONS", opts.c_str(), 1);
#endif
}

ImageSpec wide_image() {
  ImageSpec s;
  s.width = 20000;  // two row buffers of 60000 bytes each
  s.height = 3;
  s.colour_type = 2;
  s.seed = 11;
  s.idat_sizes = std::vector<std::uint32_t>(200, 300);  // more lengths than one list block
  s.before_idat = {chunk("tEXt", text(std::string("Comment") + '\0' + "many files"))};
  return s;
}

// One file of each fate, cycled: clean, repaired (a bad CRC), and unreadable
// (cut inside the image data, after the row buffers exist), run with `jobs`
// (none: in the one process), with or without copies.
void many_files_keep_memory_flat(const std::vector<std::string> &jobs, bool copies) {
  no_allocator_quarantine();
  TempDir dir(memory_folder());  // each copy is synced to disk, which memory makes free
  const Bytes clean = make_png(wide_image());
  Bytes bad_crc = clean;
  const ChunkView text_chunk = parse_chunks(clean)[1];
  bad_crc[text_chunk.offset + 8 + text_chunk.length] ^= 0x40;
  const Bytes cut(clean.begin(), clean.begin() + static_cast<long>(clean.size() / 2));
  dir.write("clean.png", clean);
  dir.write("crc.png", bad_crc);
  dir.write("cut.png", cut);

  RunOptions opts;
  opts.cwd = dir.path();
  opts.open_files_limit = 32;  // a leak of two descriptors per file ends this early
  const std::vector<std::string> names = {"clean.png", "crc.png", "cut.png"};
  auto args_for = [&](std::size_t files) {
    std::vector<std::string> args = jobs;
    if (copies) args.push_back("--suffix=.out");
    for (std::size_t i = 0; i < files; ++i) args.push_back(names[i % 3]);
    return args;
  };

  RunResult one_of_each = run_chunkmend(args_for(3), opts);
  ASSERT_EQ(one_of_each.status, 0x02 | 0x08 | 0x04 | 0x10) << one_of_each.out << one_of_each.err;
  const std::vector<std::string> expected = one_of_each.out_lines();
  ASSERT_EQ(expected.size(), 3u) << one_of_each.out;
  RunResult single = run_chunkmend(args_for(1), opts);
  ASSERT_EQ(single.status, 0) << single.err;

  const std::size_t files = 10000;
  RunResult many = run_chunkmend(args_for(files - files % 3), opts);
  EXPECT_EQ(many.status, one_of_each.status) << many.err.substr(0, 2000);
  std::vector<std::string> lines = many.out_lines();
  ASSERT_EQ(lines.size(), files - files % 3);
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i], expected[i % 3]) << "file " << i;
  if (copies) {
    EXPECT_TRUE(decodes(read_file(dir.file("crc.png.out"))));
  }

  // ru_maxrss also covers the forked image before exec, the same for both
  // runs; a leak shows as growth of the many-file run over the one-file run.
  // The sanitizer's allocator keeps bookkeeping of its own that grows by a
  // few hundred bytes a file (no block is left unfreed); a leak of one
  // kilobyte a file would still pass 8 MB.
#if defined(__SANITIZE_ADDRESS__)
  const long margin_kb = 8 * 1024;
#else
  const long margin_kb = 4 * 1024;
#endif
  ASSERT_GT(single.peak_rss_kb, 0);
  EXPECT_LT(many.peak_rss_kb - single.peak_rss_kb, margin_kb)
      << "peak RSS: 1 file " << single.peak_rss_kb << " kB, " << files << " files " << many.peak_rss_kb << " kB";
}

TEST(ManyFiles, TenThousandFilesKeepMemoryFlatAndCloseEveryFile) { many_files_keep_memory_flat({}, true); }

// The workers' pipes, memory files and buffers are set up once per worker,
// never per file. No copies: the files repeat, and files sharing an output
// name are run in one process.
TEST(ManyFiles, TenThousandFilesOnFourWorkersKeepMemoryFlat) { many_files_keep_memory_flat({"-j", "4"}, false); }

// A million chunks in one file: the IDAT length list grows block by block,
// and skipped chunks must not deepen the call stack one frame per chunk.
struct million_case {
  const char *name;
  bool idat;          // a million IDAT chunks, else a million private chunks
  const char *option; // run setting
};

class MillionChunks : public ::testing::TestWithParam<million_case> {};

TEST_P(MillionChunks, AreAllReadAndWritten) {
  const million_case &c = GetParam();
  const std::size_t count = 1000000;
  ImageSpec spec;
  spec.width = 1000;
  spec.height = c.idat ? 1000 : 10;
  spec.seed = 5;  // random pixels: about as many stream bytes as pixels
  Bytes middle;
  if (c.idat) {
    Bytes stream = image_stream(spec);
    ASSERT_GT(stream.size(), count);
    middle = idat_chunks(stream, std::vector<std::uint32_t>(count - 1, 1));
  } else {
    Bytes one = chunk("prVt", Bytes{7});
    middle.reserve(one.size() * count);
    for (std::size_t i = 0; i < count; ++i) middle.insert(middle.end(), one.begin(), one.end());
    Bytes idat = idat_chunks(image_stream(spec), {});
    middle.insert(middle.end(), idat.begin(), idat.end());
  }
  TempDir dir;
  std::string in = dir.write("many.png", wrap_png(spec, middle));
  RunOptions opts;
  opts.stack_limit = 1024 * 1024;  // recursion per chunk would need far more
  std::vector<std::string> args = {"--out=" + dir.file("out.png"), in};
  if (*c.option) args.insert(args.begin(), c.option);
  RunResult r = run_chunkmend(args, opts);
  ASSERT_EQ(r.status, 0) << r.out << r.err.substr(0, 2000);
  ASSERT_EQ(r.out_lines().size(), 1u) << r.out;
  EXPECT_EQ(r.out_lines()[0].substr(0, 8), "IDAT OK ");
  Bytes out = read_file(dir.file("out.png"));
  EXPECT_TRUE(decodes(out));
  EXPECT_EQ(count_type(out, "IDAT"), c.idat ? count : 1u);
  EXPECT_EQ(count_type(out, "prVt"), !c.idat && std::string(c.option).empty() ? count : 0u);
}

INSTANTIATE_TEST_SUITE_P(Stress, MillionChunks,
                         ::testing::Values(million_case{"idat", true, ""},
                                           million_case{"private", false, ""},
                                           million_case{"private_stripped", false, "--strip=unused"}),
                         [](const ::testing::TestParamInfo<million_case> &i) { return i.param.name; });

// A length field of 2^31-1 or more in a small file. The search for the true
// end starts from the data, so an intact CRC is found and the file repaired
// (a length found again: not truncated, although the first read met the
// end); with a wrong CRC it runs to the end of the input and fails cleanly. A
// field above 2^31-1 that no single bit explains is no plausible header at
// all: the chunk before it is blamed.
struct huge_length_case {
  const char *type;
  std::uint32_t length;
  bool crc_ok;
  int status;
  const char *err_type;  // first field of the ERR line, null when repaired
};

// The case as the test's name and as gtest prints its parameter.
std::string case_name(const huge_length_case &c) {
  char name[40];
  std::snprintf(name, sizeof name, "%s_%08x_%s", c.type, c.length, c.crc_ok ? "crc_ok" : "crc_bad");
  return name;
}

std::ostream &operator<<(std::ostream &os, const huge_length_case &c) { return os << case_name(c); }

class HugeLength : public ::testing::TestWithParam<huge_length_case> {};

TEST_P(HugeLength, IsRepairedOrFailsCleanly) {
  const huge_length_case &c = GetParam();
  const std::string type = c.type;
  ImageSpec spec;
  Bytes data = type == "IDAT" ? image_stream(spec) : text(std::string("Comment") + '\0' + "x");
  std::uint32_t crc = chunk_crc(type, data) ^ (c.crc_ok ? 0u : 0x01000000u);
  Bytes png = concat({signature(), chunk("IHDR", ihdr_data(8, 8, 8, 0)), chunk_raw(c.length, type, data, crc),
                      type == "IDAT" ? Bytes{} : idat_chunks(image_stream(spec), {}), iend()});
  TempDir dir;
  std::string in = dir.write("huge.png", png);
  std::string out = dir.file("out.png");
  RunResult r = run_chunkmend({"--out=" + out, in});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_TRUE(read_file(in) == png);
  std::vector<std::string> lines = r.out_lines();
  ASSERT_FALSE(lines.empty());
  if (c.err_type == nullptr) {
    Bytes fixed = read_file(out);
    EXPECT_TRUE(decodes(fixed));
    EXPECT_EQ(parse_chunks(fixed)[1].length, data.size());
    return;
  }
  EXPECT_EQ(lines.back(), std::string(c.err_type) + " ERR 0c read Success Success damaged_PNG_stream " + in);
}

INSTANTIATE_TEST_SUITE_P(Stress, HugeLength,
                         ::testing::Values(huge_length_case{"tEXt", 0x7fffffffU, true, 0x04, nullptr},
                                           huge_length_case{"IDAT", 0x7fffffffU, true, 0x04, nullptr},
                                           huge_length_case{"tEXt", 0x7fffffffU, false, 0x1c, "tEXt"},
                                           huge_length_case{"IDAT", 0x7fffffffU, false, 0x1c, "IDAT"},
                                           huge_length_case{"tEXt", 0x80000000U, true, 0x1c, "IHDR"},
                                           huge_length_case{"tEXt", 0xffffffffU, true, 0x1c, "IHDR"}),
                         [](const ::testing::TestParamInfo<huge_length_case> &i) { return case_name(i.param); });

// The true end of a multi-megabyte chunk whose length field is wrong is found
// by its CRC, both when the field is too small and when it is too large.
class LongResync : public ::testing::TestWithParam<long> {};

TEST_P(LongResync, FindsTheTrueEndOfAFourMegabyteChunk) {
  const std::size_t size = 4u << 20;
  Bytes data(size);
  std::uint32_t x = 12345;
  for (auto &b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  ImageSpec spec;
  spec.before_idat = {chunk_raw(static_cast<std::uint32_t>(static_cast<long>(size) + GetParam()), "prVt", data,
                                chunk_crc("prVt", data))};
  Bytes png = make_png(spec);
  TempDir dir;
  std::string in = dir.write("long.png", png);
  std::string out = dir.file("out.png");
  RunResult r = run_chunkmend({"--out=" + out, in});
  EXPECT_EQ(r.status, 0x04) << r.out << r.err;
  Bytes fixed = read_file(out);
  EXPECT_TRUE(decodes(fixed));
  std::vector<ChunkView> chunks = parse_chunks(fixed);
  bool found = false;
  for (const ChunkView &c : chunks)
    if (c.type == "prVt") {
      found = true;
      EXPECT_EQ(c.length, size);
      EXPECT_EQ(c.data == data, true);
      EXPECT_EQ(c.crc, chunk_crc("prVt", data));
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(chunks.back().type, "IEND");
}

// A field 4 short makes the next chunk's length bytes the candidate type,
// never a plausible one; a field 1 short can look like a good header and is
// then taken as a CRC error, so it is no resynchronisation case.
INSTANTIATE_TEST_SUITE_P(Stress, LongResync, ::testing::Values(-1000000L, -4L, 3L),
                         [](const ::testing::TestParamInfo<long> &i) {
                           return (i.param < 0 ? "short_" : "long_") + std::to_string(i.param < 0 ? -i.param : i.param);
                         });

// --max=1 on an image of several megabytes: every IDAT byte its own chunk.
TEST(MaxOne, RechunksAMultiMegabyteImageIntoOneByteChunks) {
  ImageSpec spec;
  spec.width = 1500;
  spec.height = 1500;  // 2.25 MB of random grey pixels, about as much stream
  spec.seed = 9;
  spec.idat_sizes = {100000, 700000};
  Bytes png = make_png(spec);
  std::uint64_t stream_bytes = 0;
  count_type(png, "IDAT", &stream_bytes);
  ASSERT_GT(stream_bytes, 2000000u);
  TempDir dir;
  std::string in = dir.write("big.png", png);
  std::string out = dir.file("out.png");
  RunResult r = run_chunkmend({"--max=1", "--out=" + out, in});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Bytes fixed = read_file(out);
  std::uint64_t out_bytes = 0;
  EXPECT_EQ(count_type(fixed, "IDAT", &out_bytes), stream_bytes);
  EXPECT_EQ(out_bytes, stream_bytes);
  Bytes pixels_in, pixels_out;
  ASSERT_TRUE(decodes(png, &pixels_in));
  ASSERT_TRUE(decodes(fixed, &pixels_out));
  EXPECT_TRUE(pixels_in == pixels_out);
}

// The output named as the input: a readable file is replaced by its repaired
// copy, an unreadable one stays exactly as it was; no temporary is left.
struct in_place_case {
  const char *name;
  int status;
  bool readable;
};

Bytes in_place_input(const std::string &name) {
  ImageSpec spec;
  spec.width = 40;
  spec.height = 30;
  spec.colour_type = 2;
  spec.before_idat = {chunk("tEXt", text(std::string("Comment") + '\0' + "in place"))};
  Bytes png = make_png(spec);
  const std::vector<ChunkView> chunks = parse_chunks(png);
  const ChunkView &text_chunk = chunks[1];
  if (name == "bad_crc") png[text_chunk.offset + 8 + text_chunk.length] ^= 0x11;
  if (name == "bad_length") png[text_chunk.offset + 3] = static_cast<std::uint8_t>(png[text_chunk.offset + 3] + 2);
  if (name == "truncated") png.resize(png.size() - 40);
  if (name == "not_png") png[0] = 'G';
  return png;
}

class InPlace : public ::testing::TestWithParam<in_place_case> {};

TEST_P(InPlace, RewritesReadableFilesAndLeavesUnreadableOnes) {
  const in_place_case &c = GetParam();
  const Bytes png = in_place_input(c.name);
  TempDir dir;
  std::string in = dir.write("image.png", png);
  RunResult r = run_chunkmend({"--out=" + in, in});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"image.png"});
  Bytes after = read_file(in);
  if (!c.readable) {
    EXPECT_TRUE(after == png);
    return;
  }
  EXPECT_TRUE(decodes(after));
  EXPECT_EQ(after == png, c.status == 0);
  RunResult again = run_chunkmend({in});
  EXPECT_EQ(again.status, 0) << again.out;
  // Through a different name for the same file, too.
  RunResult relative = run_chunkmend({"--out=./image.png", "image.png"}, RunOptions{nullptr, dir.path()});
  EXPECT_EQ(relative.status, 0) << relative.out << relative.err;
  EXPECT_TRUE(read_file(in) == after);
}

INSTANTIATE_TEST_SUITE_P(Stress, InPlace,
                         ::testing::Values(in_place_case{"clean", 0, true}, in_place_case{"bad_crc", 0x02, true},
                                           in_place_case{"bad_length", 0x04, true},
                                           in_place_case{"truncated", 0x08 | 0x04 | 0x10, false},
                                           in_place_case{"not_png", 0x10, false}),
                         [](const ::testing::TestParamInfo<in_place_case> &i) { return i.param.name; });

} // namespace
