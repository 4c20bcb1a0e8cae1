// One flipped bit per chunk is put back: every single-bit flip of small files
// holding every chunk kind, every colour type and bit depth, and the clean
// sample files comes out as the original, in every field: signature, length,
// type, data and CRC. Damage of more than one bit per chunk gives what
// --no-bit-repair gives, which is the program's old answer, or the original.
// The program runs in this process, on files in memory where it can, so
// thousands of runs stay cheap; each file's flips are split into shards of
// bytes, each its own test, so that a slow build spreads them over jobs.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#include "cli/program.h"
#include "crc/bit_locate.h"
#include "support/case_name.h"
#include "support/png_builder.h"
#include "support/run_program.h"
#include "in_process.h"

namespace {

using fixture::operator<<;
using fixture::Bytes;
using fixture::chunk;
using fixture::concat;
using fixture::text;
using in_process::Outcome;
using in_process::Runner;

constexpr int CRC_BIT = 0x02;
constexpr int LENGTH_BIT = 0x04;

// A flipped bit in a length field is a wrong length found again; anywhere
// else, a bit put back under the CRC.
int expected_status(const std::vector<fixture::ChunkView> &chunks, std::size_t offset) {
  for (const fixture::ChunkView &c : chunks)
    if (offset >= c.offset && offset < c.offset + 4) return LENGTH_BIT;
  return CRC_BIT;
}

// The flips of bytes [from, to) of a file.
struct FlipShard {
  std::string name;
  Bytes png;
  std::size_t from, to;
};

// Every bit of bytes [from, to) of `png`, one at a time.
void expect_every_flip_restored(const FlipShard &shard) {
  const Bytes &png = shard.png;
  Runner runner;
  const Outcome clean = runner.run(png, false);
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(clean.copy, png) << "fixture must come out unchanged";
  const auto chunks = fixture::parse_chunks(png);
  Bytes damaged = png;
  for (std::size_t at = shard.from; at < shard.to; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      const auto mask = static_cast<std::uint8_t>(1U << bit);
      damaged[at] ^= mask;
      const Outcome o = runner.run(damaged, false);
      ASSERT_TRUE(o.has_copy && o.copy == png) << "byte " << at << " bit " << bit << " status " << o.status;
      ASSERT_EQ(o.status, expected_status(chunks, at)) << "byte " << at << " bit " << bit;
      damaged[at] ^= mask;
    }
  }
}

// Bytes per shard: a few seconds of runs in a sanitizer build, so that no
// shard comes near the test timeout on a slow machine.
constexpr std::size_t SHARD_BYTES = 256;

// `png` cut into shards of at most SHARD_BYTES, named by `name` and the range.
void add_shards(std::vector<FlipShard> &out, const std::string &name, const Bytes &png) {
  const std::size_t count = (png.size() + SHARD_BYTES - 1) / SHARD_BYTES;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = png.size() * i / count, to = png.size() * (i + 1) / count;
    out.push_back({name + "_bytes_" + std::to_string(from) + "_to_" + std::to_string(to - 1), png, from, to});
  }
}

std::string shard_name(const ::testing::TestParamInfo<FlipShard> &info) { return info.param.name; }

class FlipShardTest : public ::testing::TestWithParam<FlipShard> {};

Bytes zlib_stream(const std::string &s) { return fixture::zlib_compress(text(s), 9); }

// Signature, IHDR, iCCP, PLTE, tRNS, tEXt, zTXt, IDAT in four chunks (one
// empty), compressed and plain iTXt, IEND; a 2-bit palette image unless
// another colour type is asked for (a suggested palette with RGB, no PLTE
// with grey, tRNS sized for the type).
Bytes every_kind(int colour_type = 3, int bit_depth = 2, int interlace = 0) {
  fixture::ImageSpec spec;
  spec.width = 5;
  spec.height = 4;
  spec.bit_depth = bit_depth;
  spec.colour_type = colour_type;
  spec.interlace = interlace;
  Bytes plte = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  Bytes trns = colour_type == 3 ? Bytes{0, 128} : colour_type == 2 ? Bytes{0, 1, 0, 2, 0, 3} : Bytes{0, 7};
  Bytes iccp = concat({text("icc"), Bytes{0, 0}, zlib_stream("a profile, a profile")});
  Bytes ztxt = concat({text("Comment"), Bytes{0, 0}, zlib_stream("rotting bits")});
  Bytes itxt_z = concat({text("Title"), Bytes{0, 1, 0}, text("en"), Bytes{0}, text("T"), Bytes{0},
                         zlib_stream("one bit at a time")});
  Bytes itxt = concat({text("Author"), Bytes{0, 0, 0}, Bytes{0}, Bytes{0}, text("me")});
  const Bytes stream = fixture::image_stream(spec);
  return fixture::wrap_png(
      spec, concat({chunk("iCCP", iccp), colour_type == 0 ? Bytes{} : chunk("PLTE", plte), chunk("tRNS", trns),
                    chunk("tEXt", concat({text("Note"), Bytes{0}, text("kept")})), chunk("zTXt", ztxt),
                    fixture::idat_chunks(stream, {6, 0, 5}), chunk("iTXt", itxt_z), chunk("iTXt", itxt)}));
}

struct Format {
  int colour_type;
  int bit_depth;
  int interlace;
};

// The format as the start of its shards' names.
std::string case_name(const Format &f) {
  return "colour" + std::to_string(f.colour_type) + "_depth" + std::to_string(f.bit_depth) +
         (f.interlace ? "_adam7" : "");
}

std::vector<Format> all_formats() {
  const std::vector<std::pair<int, std::vector<int>>> depths = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<Format> out;
  for (const auto &[colour, list] : depths)
    for (int depth : list)
      for (int interlace : {0, 1}) out.push_back({colour, depth, interlace});
  return out;
}

// A file of every chunk kind: a 2-bit palette image, an interlaced RGB one
// and a 16-bit grey one.
// The small metadata chunks of a palette image: registered names all, so a
// flipped type bit gives a name that is not and is put back.
Bytes metadata_kinds() {
  fixture::ImageSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.bit_depth = 2;
  spec.colour_type = 3;
  const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  Bytes mdcv;
  for (int i = 0; i < 24; ++i) mdcv.push_back(static_cast<std::uint8_t>(i * 9));
  return fixture::wrap_png(
      spec, concat({chunk("gAMA", fixture::be32(45455)), chunk("cHRM", Bytes(32, 0x11)), chunk("sRGB", Bytes{0}),
                    chunk("sBIT", Bytes{5, 6, 5}), chunk("cICP", Bytes{1, 13, 0, 1}), chunk("mDCV", mdcv),
                    chunk("cLLI", concat({fixture::be32(1000), fixture::be32(400)})), chunk("PLTE", plte),
                    chunk("bKGD", Bytes{1}), chunk("hIST", Bytes{0, 1, 0, 2, 0, 3, 0, 4}),
                    chunk("pHYs", concat({fixture::be32(2835), fixture::be32(2835), Bytes{1}})),
                    chunk("tIME", Bytes{7, 234, 12, 21, 10, 0, 0}), chunk("eXIf", Bytes{'M', 'M', 0, '*', 0, 0, 0, 8}),
                    fixture::idat_chunks(fixture::image_stream(spec), {})}));
}

std::vector<FlipShard> every_kind_shards() {
  std::vector<FlipShard> out;
  for (const Format &f : {Format{3, 2, 0}, Format{2, 8, 1}, Format{0, 16, 0}})
    add_shards(out, case_name(f), every_kind(f.colour_type, f.bit_depth, f.interlace));
  add_shards(out, "metadata", metadata_kinds());
  return out;
}

class BitRepairEveryKind : public FlipShardTest {};

TEST_P(BitRepairEveryKind, EveryFlipRestored) { expect_every_flip_restored(GetParam()); }

INSTANTIATE_TEST_SUITE_P(All, BitRepairEveryKind, ::testing::ValuesIn(every_kind_shards()), shard_name);

// A 3x3 image of each colour type and bit depth, plain and interlaced.
std::vector<FlipShard> format_shards() {
  std::vector<FlipShard> out;
  for (const Format &f : all_formats()) {
    fixture::ImageSpec spec;
    spec.width = 3;
    spec.height = 3;
    spec.bit_depth = f.bit_depth;
    spec.colour_type = f.colour_type;
    spec.interlace = f.interlace;
    Bytes middle;
    if (f.colour_type == 3) {
      Bytes plte(3U << f.bit_depth);
      for (std::size_t i = 0; i < plte.size(); ++i) plte[i] = static_cast<std::uint8_t>(i * 37);
      middle = chunk("PLTE", plte);
    }
    middle = concat({middle, fixture::idat_chunks(fixture::image_stream(spec), {})});
    add_shards(out, case_name(f), fixture::wrap_png(spec, middle));
  }
  return out;
}

class BitRepairFormat : public FlipShardTest {};

TEST_P(BitRepairFormat, EveryFlipRestored) { expect_every_flip_restored(GetParam()); }

INSTANTIATE_TEST_SUITE_P(All, BitRepairFormat, ::testing::ValuesIn(format_shards()), shard_name);

std::vector<std::string> clean_examples() {
  std::vector<std::string> names;
  if (DIR *d = opendir(EXAMPLES_DIR)) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("clean-", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) names.push_back(n);
    }
    closedir(d);
  }
  names.push_back("split-idat.png");
  names.push_back("optimizable.png");
  std::sort(names.begin(), names.end());
  return names;
}

// The clean sample files.
std::vector<FlipShard> example_shards() {
  std::vector<FlipShard> out;
  for (const std::string &file : clean_examples()) {
    std::string n = file.substr(0, file.size() - 4);
    std::replace(n.begin(), n.end(), '-', '_');
    add_shards(out, n, fixture::read_file(std::string(EXAMPLES_DIR) + "/" + file));
  }
  return out;
}

class BitRepairExample : public FlipShardTest {};

TEST_P(BitRepairExample, EveryFlipRestored) { expect_every_flip_restored(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Examples, BitRepairExample, ::testing::ValuesIn(example_shards()), shard_name);

// Two flips in one chunk: never a wrong repair. The copy is the original
// (two bits put back in chunks small enough; bit_pattern_test has every
// pair), or exactly the old answer (IDAT chunks, whose bits are put back one
// per chunk).
TEST(BitRepair, TwoFlipsInOneChunkAreNeverRepairedWrongly) {
  const Bytes png = every_kind();
  Runner runner;
  std::mt19937 rng(2024);
  int restored = 0, old_answer = 0;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png)) {
    const std::size_t first = c.offset + 4, bits = (4 + c.length) * 8;
    for (int n = 0; n < 60; ++n) {
      const std::size_t p = rng() % bits, q = rng() % bits;
      if (p == q) continue;
      Bytes damaged = png;
      damaged[first + p / 8] ^= static_cast<std::uint8_t>(1U << (p % 8));
      damaged[first + q / 8] ^= static_cast<std::uint8_t>(1U << (q % 8));
      const Outcome o = runner.run(damaged, false);
      if (o.has_copy && o.copy == png) {
        ++restored;
        continue;
      }
      ASSERT_TRUE(o == runner.run(damaged, true)) << c.type << " bits " << p << " and " << q;
      ++old_answer;
    }
  }
  EXPECT_GT(restored, 300);
  EXPECT_GT(old_answer, 100);
}

// One bit in each of several chunks, the IDAT stream's included: all back.
TEST(BitRepair, OneFlipInEachChunkAllRestored) {
  const Bytes png = every_kind();
  Bytes damaged = png;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.length > 1) damaged[c.offset + 8 + c.length / 2] ^= 0x10;
  Runner runner;
  const Outcome o = runner.run(damaged, false);
  EXPECT_EQ(o.status, CRC_BIT);
  EXPECT_TRUE(o.copy == png);
}

// The slots for restored IDAT bits hold 64: a stream of 65 chunks with one
// flip each keeps the old answer rather than a half repair.
TEST(BitRepair, SixtyFourIdatChunksRestoredSixtyFiveLeftAsFound) {
  fixture::ImageSpec spec;
  spec.width = 40;
  spec.height = 40;
  spec.colour_type = 2;
  const Bytes stream = fixture::image_stream(spec);
  for (std::size_t chunks : {64U, 65U}) {
    const std::uint32_t size = static_cast<std::uint32_t>(stream.size() / chunks);
    ASSERT_GT(size, 2U);
    spec.idat_sizes.assign(chunks - 1, size);
    const Bytes png = fixture::make_png(spec);
    Bytes damaged = png;
    int flipped = 0;
    for (const fixture::ChunkView &c : fixture::parse_chunks(png))
      if (c.type == "IDAT") {
        damaged[c.offset + 8 + c.length - 1] ^= 0x01;
        ++flipped;
      }
    ASSERT_EQ(flipped, static_cast<int>(chunks));
    Runner runner;
    const Outcome o = runner.run(damaged, false);
    if (chunks == 64) {
      EXPECT_EQ(o.status, CRC_BIT);
      EXPECT_TRUE(o.copy == png);
    } else {
      EXPECT_TRUE(o == runner.run(damaged, true));
      EXPECT_GE(o.status, 0x10);
    }
  }
}

// ---------------------------------------------------------------------------
// Where a bit the CRC names is not the likely fault.

// A chunk of `type` and `data` whose CRC was computed over `crc_type`.
Bytes chunk_crc_as(const std::string &type, const Bytes &data, const std::string &crc_type) {
  return fixture::chunk_raw(static_cast<std::uint32_t>(data.size()), type, data, fixture::chunk_crc(crc_type, data));
}

Bytes gray_file(const std::vector<Bytes> &before_idat) {
  fixture::ImageSpec spec;
  spec.before_idat = before_idat;
  return fixture::make_png(spec);
}

// Chunks standardised under a new name keep it: the CRC written for the old
// name one bit away gets a new CRC, and -e says what it fits.
TEST(BitRepairNames, RegisteredTypesAreNeverRenamed) {
  const Bytes clli = concat({fixture::be32(1000), fixture::be32(400)});
  Bytes mdcv;
  for (int i = 0; i < 24; ++i) mdcv.push_back(static_cast<std::uint8_t>(i * 11));
  const Bytes good = gray_file({chunk("cLLI", clli), chunk("mDCV", mdcv)});
  const Bytes old_crcs = gray_file({chunk_crc_as("cLLI", clli, "cLLi"), chunk_crc_as("mDCV", mdcv, "mDCv")});
  fixture::TempDir dir;
  const std::string in = dir.write("in.png", old_crcs), out = dir.file("out.png");
  const fixture::RunResult r = fixture::run_chunkmend({"-e", "--out=" + out, in});
  EXPECT_EQ(r.status, CRC_BIT) << r.err;
  EXPECT_TRUE(fixture::read_file(out) == good);
  EXPECT_NE(r.err.find(in + ": cLLI: bad CRC (it fits the type cLLi)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(in + ": mDCV: bad CRC (it fits the type mDCv)\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("restored"), std::string::npos) << r.err;

  // The other way round an unregistered name is put back.
  const Bytes renamed = gray_file({chunk_crc_as("cLLi", clli, "cLLI")});
  Runner runner;
  const Outcome o = runner.run(renamed, false);
  EXPECT_EQ(o.status, CRC_BIT);
  EXPECT_TRUE(o.copy == gray_file({chunk("cLLI", clli)}));
}

// The data position (byte of the type and data, bit) of CRC exponent `e`
// >= 32 in a chunk of `bytes` CRC'd bytes.
std::pair<std::size_t, int> position_of(std::uint64_t e, std::uint64_t bytes) {
  const std::uint64_t t = bytes * 8 - 1 - (e - 32);
  return {static_cast<std::size_t>(t / 8), static_cast<int>(t % 8)};
}

// In an 11.5 KB tEXt (an ordinary XMP packet's size) two flips form the
// shortest pattern that CRC-32 cannot tell from one other flipped bit: the
// third bit is not "restored" there, the copy is the --no-bit-repair copy.
TEST(BitRepairLimit, TwoFlipsThatLookLikeOneInALongTextAreNotRepaired) {
  Bytes data = concat({text("XML:com.adobe.xmp"), Bytes{0}});
  while (data.size() < 11776) data.push_back(static_cast<std::uint8_t>('a' + data.size() % 26));
  const std::uint64_t bytes = 4 + data.size();
  // 1 + x^41678 + x^91639 is a multiple of the polynomial (crc_test).
  const std::uint64_t e = 1000;
  const auto p = position_of(e, bytes), q = position_of(e + 41678, bytes), third = position_of(e + 91639, bytes);
  ASSERT_GE(third.first, 40U);
  const Bytes png = gray_file({chunk("tEXt", data)});
  const std::size_t at = fixture::parse_chunks(png)[1].offset + 4;
  Bytes damaged = png;
  damaged[at + p.first] ^= static_cast<std::uint8_t>(1U << p.second);
  damaged[at + q.first] ^= static_cast<std::uint8_t>(1U << q.second);
  // The locator alone would name the third bit.
  Bytes crcd(damaged.begin() + static_cast<long>(at), damaged.begin() + static_cast<long>(at + bytes));
  const std::uint32_t stored = fixture::get_be32(png, at + bytes);
  const std::uint32_t computed = static_cast<std::uint32_t>(crc32(0, crcd.data(), static_cast<uInt>(crcd.size())));
  const chunkmend::bit_location named = chunkmend::locate_bit(stored ^ computed, bytes);
  ASSERT_EQ(named.where, chunkmend::BIT_IN_DATA);
  ASSERT_EQ(named.byte, third.first);
  ASSERT_EQ(named.mask, 1U << third.second);

  Runner runner;
  const Outcome o = runner.run(damaged, false);
  EXPECT_EQ(o.status, CRC_BIT);
  EXPECT_TRUE(o == runner.run(damaged, true));
}

// One flip in a text chunk of the longest sure length is put back; one byte
// longer, where nothing else checks it, it keeps the old answer. A chunk
// whose content is checked (here a long zTXt) is repaired beyond.
TEST(BitRepairLimit, OneFlipRepairedUpToTheSureLengthInUncheckedChunks) {
  struct Case {
    std::string type;
    std::size_t data;
    bool restored;
  };
  const std::uint32_t sure = chunkmend::CRC_ONE_BIT_SURE_BYTES;
  Bytes long_text;
  std::mt19937 rng(5);
  while (long_text.size() < 20000) long_text.push_back(static_cast<std::uint8_t>(rng()));
  const Bytes ztxt = concat({text("Comment"), Bytes{0, 0}, fixture::zlib_compress(long_text, 1)});
  ASSERT_GT(ztxt.size(), sure);
  Runner runner;
  for (const Case &c : {Case{"tEXt", sure - 4, true}, Case{"tEXt", sure - 3, false}, Case{"prIv", sure - 3, false},
                        Case{"zTXt", ztxt.size(), true}}) {
    Bytes data = c.type == "zTXt" ? ztxt : concat({text("Comment"), Bytes{0}});
    while (data.size() < c.data) data.push_back(static_cast<std::uint8_t>('A' + data.size() % 26));
    const Bytes png = gray_file({chunk(c.type, data)});
    Bytes damaged = png;
    damaged[fixture::parse_chunks(png)[1].offset + 8 + data.size() - 20] ^= 0x04;
    const Outcome o = runner.run(damaged, false);
    EXPECT_EQ(o.status, CRC_BIT) << c.type << " " << c.data;
    if (c.restored) EXPECT_TRUE(o.copy == png) << c.type << " " << c.data;
    else EXPECT_TRUE(o == runner.run(damaged, true)) << c.type << " " << c.data;
  }
}

// A length one too large or too small before IDAT: the header read at the
// wrong place passes the type test ("DATx" from the IDAT type and the zlib
// header; "SIDA" from an IDAT length of 0x53), but at the true length the
// CRC matches and a header follows, which wins over a new CRC.
TEST(BitRepairLength, OneOffBeforeIdatIsFoundAgain) {
  fixture::ImageSpec spec;
  spec.width = 32;
  spec.height = 32;
  spec.colour_type = 2;
  spec.level = 0;
  const Bytes stream = fixture::image_stream(spec);
  ASSERT_GT(stream.size(), 0x53U);
  const Bytes idat = fixture::idat_chunks(stream, {0x53});
  // A text whose CRC's last byte keeps the misread length below 2^31.
  Bytes data;
  for (int n = 0;; ++n) {
    data = text("Comment\0" + std::to_string(n));
    if ((fixture::chunk_crc("tEXt", data) & 0x80U) == 0) break;
  }
  const Bytes png = fixture::wrap_png(spec, concat({chunk("tEXt", data), idat}));
  const std::size_t at = fixture::parse_chunks(png)[1].offset;
  Runner runner;
  for (int delta : {+1, -1}) {
    Bytes damaged = png;
    const std::uint32_t wrong = static_cast<std::uint32_t>(static_cast<int>(data.size()) + delta);
    const Bytes field = fixture::be32(wrong);
    std::copy(field.begin(), field.end(), damaged.begin() + static_cast<long>(at));
    const std::size_t header = at + 12 + wrong;
    const std::string misread(damaged.begin() + static_cast<long>(header + 4),
                              damaged.begin() + static_cast<long>(header + 8));
    ASSERT_EQ(misread, delta > 0 ? "DATx" : "SIDA");
    ASSERT_LE(fixture::get_be32(damaged, header), 0x7FFFFFFFU);
    const Outcome o = runner.run(damaged, false);
    EXPECT_EQ(o.status, LENGTH_BIT) << delta;
    EXPECT_TRUE(o.copy == png) << delta;
    EXPECT_GE(runner.run(damaged, true).status, 0x10) << delta;
  }
}

// A length one too large before a chunk that a byte was put into: at the
// true length the CRC matches and a plausible header follows, but that
// chunk is broken, while the stored length's reading recovers by the length
// search. The near length is not taken, so bit repair leaves the file as
// readable as it is without it.
TEST(BitRepairLength, NearLengthIntoABrokenChunkIsNotTaken) {
  fixture::ImageSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.colour_type = 2;
  const Bytes png = fixture::wrap_png(spec, concat({chunk("sBIT", {8, 8, 8}), chunk("bKGD", {0, 1, 0, 2, 0, 3}),
                                                    fixture::idat_chunks(fixture::image_stream(spec), {})}));
  const std::size_t at = fixture::parse_chunks(png)[1].offset;
  Bytes damaged = png;
  damaged[at + 3] = 4;  // sBIT's length, 3 as written
  const std::size_t next = at + 12 + 3;
  damaged.insert(damaged.begin() + static_cast<long>(next + 4), 't');  // "tbKG", a chunk with a wrong CRC
  Runner runner;
  const Outcome kept = runner.run(damaged, true);
  ASSERT_LT(kept.status, 0x10) << "readable without bit repair";
  const Outcome repaired = runner.run(damaged, false);
  EXPECT_LT(repaired.status, 0x10);
  EXPECT_TRUE(fixture::decodes(repaired.copy));
}

// ---------------------------------------------------------------------------
// Checks that refuse a repair. The stored CRC is made to name a bit whose
// restoration the chunk's check rejects; the old answer follows.

std::uint32_t crc_of(const std::string &type, Bytes data) { return fixture::chunk_crc(type, data); }

// Replaces the CRC field of the chunk of `type` (the n-th) with that of its
// data with bit `mask` of data byte `at` flipped.
Bytes crc_names_bit(const Bytes &png, const std::string &type, std::size_t at, std::uint8_t mask, int nth = 0) {
  Bytes out = png;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png)) {
    if (c.type != type || nth-- > 0) continue;
    Bytes data = c.data;
    data[at] ^= mask;
    Bytes field = fixture::be32(crc_of(type, data));
    std::copy(field.begin(), field.end(), out.begin() + static_cast<long>(c.offset + 8 + c.length));
    return out;
  }
  ADD_FAILURE() << "no " << type;
  return out;
}

struct RefusedCase {
  const char *name;
  std::string type;
  std::size_t at;
  std::uint8_t mask;
  int nth;
};

class BitRepairRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BitRepairRefused, OldAnswerWhenTheCheckFails) {
  const RefusedCase c = GetParam();
  Bytes png = every_kind();
  // The IDAT case: a flip that breaks the stream in the first IDAT chunk, and
  // a CRC naming another bit of it.
  if (c.type == "IDAT") {
    for (const fixture::ChunkView &v : fixture::parse_chunks(png))
      if (v.type == "IDAT") {
        png[v.offset + 8 + 3] ^= 0x04;
        break;
      }
  }
  const Bytes damaged = crc_names_bit(png, c.type, c.at, c.mask, c.nth);
  Runner runner;
  const Outcome o = runner.run(damaged, false);
  EXPECT_TRUE(o == runner.run(damaged, true));
  EXPECT_NE(o.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitRepairRefused,
    ::testing::Values(
        // Colour type 3 -> 7: no such colour type.
        RefusedCase{"ihdr_invalid", "IHDR", 9, 0x04, 0},
        // Height 4 -> 12: valid, but more rows than the image data holds.
        RefusedCase{"ihdr_size_differs", "IHDR", 7, 0x08, 0},
        // A bit inside the deflate data of zTXt breaks its stream.
        RefusedCase{"ztxt_stream", "zTXt", 12, 0x20, 0},
        RefusedCase{"iccp_stream", "iCCP", 8, 0x02, 0},
        RefusedCase{"itxt_stream", "iTXt", 15, 0x40, 0},
        RefusedCase{"idat_stream", "IDAT", 2, 0x01, 0}),
    [](const ::testing::TestParamInfo<RefusedCase> &p) { return std::string(p.param.name); });

TEST(BitRepair, PaletteOfAWrongLengthIsNotRepaired) {
  fixture::ImageSpec spec;
  spec.width = 2;
  spec.height = 2;
  spec.bit_depth = 8;
  spec.colour_type = 2; // a PLTE is optional here, and one of 7 bytes is wrong
  const Bytes png = fixture::wrap_png(
      spec, concat({chunk("PLTE", Bytes{1, 2, 3, 4, 5, 6, 7}), fixture::idat_chunks(fixture::image_stream(spec), {})}));
  Bytes damaged = png;
  damaged[33 + 8 + 2] ^= 0x01;
  Runner runner;
  EXPECT_TRUE(runner.run(damaged, false) == runner.run(damaged, true));
}

// ---------------------------------------------------------------------------
// The off switch, the messages and the strip level crc, through the program.

TEST(BitRepairSwitch, KeepsTheDataAsStoredWithANewCrc) {
  const Bytes png = every_kind();
  std::size_t text_at = 0;
  Bytes data;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.type == "tEXt") {
      text_at = c.offset;
      data = c.data;
    }
  Bytes damaged = png;
  damaged[text_at + 8 + 5] ^= 0x20; // "kept" -> "Kept"
  data[5] ^= 0x20;
  Bytes expected = damaged;
  Bytes field = fixture::be32(crc_of("tEXt", data));
  std::copy(field.begin(), field.end(), expected.begin() + static_cast<long>(text_at + 8 + data.size()));

  Runner runner;
  const Outcome off = runner.run(damaged, true);
  EXPECT_EQ(off.status, CRC_BIT);
  EXPECT_TRUE(off.copy == expected);
  const Outcome on = runner.run(damaged, false);
  EXPECT_EQ(on.status, CRC_BIT);
  EXPECT_TRUE(on.copy == png);
}

TEST(BitRepairMessages, NameTheChunkTheByteAndTheBit) {
  const Bytes png = every_kind();
  fixture::TempDir dir;
  std::size_t text_at = 0, idat_at = 0, ztxt_at = 0, plte_at = 0;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png)) {
    if (c.type == "tEXt") text_at = c.offset;
    if (c.type == "zTXt") ztxt_at = c.offset;
    if (c.type == "PLTE") plte_at = c.offset;
    if (c.type == "IDAT" && idat_at == 0) idat_at = c.offset;
  }
  Bytes damaged = png;
  damaged[0] ^= 0x08;               // signature
  damaged[text_at + 8 + 5] ^= 0x20; // tEXt data
  damaged[ztxt_at + 6] ^= 0x20;     // zTXt -> zTxt, no type at all
  damaged[plte_at + 3] ^= 0x02;     // PLTE's length, 12 -> 14: found again
  damaged[idat_at + 8 + 2] ^= 0x80; // first IDAT chunk
  const std::string in = dir.write("in.png", damaged), out = dir.file("out.png");
  fixture::RunResult r = fixture::run_chunkmend({"-e", "--out=" + out, in});
  EXPECT_EQ(r.status, CRC_BIT | LENGTH_BIT) << r.err;
  EXPECT_EQ(fixture::read_file(out), png);
  const std::string t = std::to_string(text_at + 8 + 5), i = std::to_string(idat_at + 8 + 2);
  EXPECT_NE(r.err.find(in + ": signature: bit 3 of byte 0 restored\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(in + ": PLTE: length: bit 1 of byte " + std::to_string(plte_at + 3) + " restored\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(in + ": tEXt: bad CRC: bit 5 of byte " + t + " restored\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(in + ": zTXt: bad CRC: bit 5 of byte " + std::to_string(ztxt_at + 6) + " restored\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(in + ": IDAT: bad CRC: bit 7 of byte " + i + " restored\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("bad CRC\n"), std::string::npos) << r.err;

  r = fixture::run_chunkmend({"-e", "--no-bit-repair", in});
  EXPECT_GE(r.status, 0x10);
  EXPECT_EQ(r.err.find("restored"), std::string::npos) << r.err;

  // A signature is put back only before a sound IHDR, so IHDR's length alone.
  damaged = png;
  damaged[11] ^= 0x01; // 13 -> 12
  const std::string ihdr = dir.write("ihdr.png", damaged);
  r = fixture::run_chunkmend({"-e", "--out=" + out, ihdr});
  EXPECT_EQ(r.status, LENGTH_BIT) << r.err;
  EXPECT_EQ(fixture::read_file(out), png);
  EXPECT_NE(r.err.find(ihdr + ": IHDR: length: bit 0 of byte 11 restored\n"), std::string::npos) << r.err;
}

TEST(BitRepairStrip, CrcLevelKeepsRestoredChunksAndStopsOnRefusedIdat) {
  const Bytes png = every_kind();
  std::size_t text_at = 0, idat_at = 0;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png)) {
    if (c.type == "tEXt") text_at = c.offset;
    if (c.type == "IDAT" && idat_at == 0) idat_at = c.offset;
  }
  fixture::TempDir dir;
  Bytes damaged = png;
  damaged[text_at + 8 + 1] ^= 0x01;
  damaged[idat_at + 8 + 4] ^= 0x02;
  const std::string out = dir.file("out.png");
  fixture::RunResult r = fixture::run_chunkmend({"--strip=crc", "--out=" + out, dir.write("a.png", damaged)});
  EXPECT_EQ(r.status, CRC_BIT);
  EXPECT_EQ(fixture::read_file(out), png);

  const Bytes refused = crc_names_bit(damaged, "IDAT", 1, 0x01);
  r = fixture::run_chunkmend({"--strip=crc", "-q", dir.write("b.png", refused)});
  EXPECT_EQ(r.status, CRC_BIT | 0x10);
  EXPECT_NE(r.out.find("ERR 02 read Success Success bad_CRC_in_critical_chunk"), std::string::npos) << r.out;
}

} // namespace
