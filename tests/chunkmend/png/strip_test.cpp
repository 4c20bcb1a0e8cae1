// The strip policy: the decision for each chunk type at each level, called
// directly, and the same table seen end to end in the program's output.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run/global.h"
#include "png/strip.h"
#include "stream_support.h"

namespace {

using fixture::Bytes;
using fixture::be32;
using fixture::chunk;
using fixture::concat;
using fixture::text;
using namespace stream_test;
using namespace std::string_literals;

// For each type, levels 0 (none) to 6 (all): 'k' kept, 'r' removed.
struct StripRow {
  const char *type;
  const char *levels;
};

const StripRow kStripTable[] = {
    {"sBIT", "kkkkkkk"}, {"tRNS", "kkkkkkk"},
    {"gAMA", "kkkkkkr"}, {"sRGB", "kkkkkkr"},
    {"cHRM", "kkkkkrr"}, {"iCCP", "kkkkkrr"},
    {"bKGD", "kkkkrrr"},
    {"fRAc", "kkkrrrr"}, {"gIFg", "kkkrrrr"}, {"gIFt", "kkkrrrr"}, {"gIFx", "kkkrrrr"},
    {"hIST", "kkkrrrr"}, {"iTXt", "kkkrrrr"}, {"oFFs", "kkkrrrr"}, {"pCAL", "kkkrrrr"},
    {"pHYs", "kkkrrrr"}, {"sCAL", "kkkrrrr"}, {"sPLT", "kkkrrrr"}, {"sTER", "kkkrrrr"},
    {"tEXt", "kkkrrrr"}, {"tIME", "kkkrrrr"}, {"zTXt", "kkkrrrr"},
    // unknown ancillary: safe-to-copy goes at unused, unsafe-to-copy at unsafe
    {"prVt", "kkkrrrr"}, {"prVT", "kkrrrrr"},
    // one case bit away from a listed name: not that chunk
    {"tEXT", "kkrrrrr"}, {"sbIT", "kkrrrrr"}, {"GAMA", "kkkkkkk"},
    // critical, known or not
    {"IHDR", "kkkkkkk"}, {"PLTE", "kkkkkkk"}, {"IDAT", "kkkkkkk"}, {"IEND", "kkkkkkk"},
    {"ABCD", "kkkkkkk"}, {"ABCd", "kkkkkkk"},
};

const char *const kLevelWords[] = {"none", "crc", "unsafe", "unused", "transform", "color", "all"};

std::uint32_t word(const std::string &s) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

TEST(Strip, TableOverEveryLevel) {
  chunkmend::global g;
  chunkmend::global_init(&g);
  for (unsigned level = 0; level <= 6; ++level) {
    g.settings.strip = level & 7U;
    for (const StripRow &row : kStripTable)
      EXPECT_EQ(chunkmend::skip_chunk_type(&g, word(row.type)), row.levels[level] == 'r')
          << row.type << " at level " << kLevelWords[level];
  }
  (void)chunkmend::global_end(&g);
}

// A palette image carrying every ancillary chunk the table names, each with
// content the decoding library accepts, in the places it allows them. (The
// library takes only one colour profile: it warns about the iCCP after sRGB
// and ignores it, which is all the strip levels need.)
Bytes every_chunk_file() {
  const std::uint32_t w = 16, h = 16;
  Bytes icc(132, 0);  // a header-only RGB display profile
  put_be32(icc, 0, 132);
  put_be32(icc, 8, 0x02100000);
  std::copy_n("mntrRGB XYZ ", 12, icc.begin() + 12);
  std::copy_n("acsp", 4, icc.begin() + 36);
  put_be32(icc, 68, 0x0000F6D6);  // D50
  put_be32(icc, 72, 0x00010000);
  put_be32(icc, 76, 0x0000D32D);
  Bytes plte, hist, trns;
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) plte.push_back(static_cast<std::uint8_t>(i * (c + 1)));
    hist.push_back(0);
    hist.push_back(static_cast<std::uint8_t>(i));
  }
  for (int i = 0; i < 16; ++i) trns.push_back(static_cast<std::uint8_t>(i * 16));

  std::vector<std::pair<std::string, Bytes>> chunks = {
      {"gAMA", be32(45455)},
      {"cHRM", concat({be32(31270), be32(32900), be32(64000), be32(33000), be32(30000), be32(60000),
                       be32(15000), be32(6000)})},
      {"sRGB", {0}},
      {"iCCP", concat({text("icc"s + '\0'), {0}, fixture::zlib_compress(icc)})},
      {"sBIT", {8, 8, 8}},
      {"PLTE", plte},
      {"tRNS", trns},
      {"bKGD", {3}},
      {"hIST", hist},
      {"pHYs", concat({be32(2835), be32(2835), {1}})},
      {"oFFs", concat({be32(10), be32(20), {0}})},
      {"pCAL", concat({text("cal"s + '\0'), be32(0), be32(255), {0, 2}, text("m"s + '\0' + "0" + '\0' + "1")})},
      {"sCAL", concat({{1}, text("1"s + '\0' + "1")})},
      {"sPLT", concat({text("pal"s + '\0'), {8}, {1, 2, 3, 4, 0, 9}, {5, 6, 7, 8, 0, 1}})},
      {"sTER", {0}},
      {"fRAc", text("frac")},
      {"gIFg", {0, 0, 0, 10}},
      {"gIFx", concat({text("ANIMEXTS1.0"), {1, 0, 0}})},
      {"gIFt", concat({Bytes(24, 1), text("gif text")})},
      {"prVt", text("safe to copy")},
      {"prVT", text("unsafe to copy")},
      {"tEXt", text("Title"s + '\0' + "strip test")},
      {"zTXt", concat({text("Comment"s + '\0'), {0}, fixture::zlib_compress(text("compressed comment"))})},
      {"IDAT", fixture::zlib_compress(fixture::image_data(w, h, 8, 3, 0))},
      {"tIME", {0x07, 0xE8, 5, 17, 12, 30, 45}},
      {"iTXt", text("Author"s + '\0' + '\0' + '\0' + "en" + '\0' + "Autor" + '\0' + "someone")},
  };
  Bytes middle;
  for (const auto &c : chunks) {
    Bytes b = chunk(c.first, c.second);
    middle.insert(middle.end(), b.begin(), b.end());
  }
  fixture::ImageSpec spec;
  spec.width = w;
  spec.height = h;
  spec.colour_type = 3;
  return fixture::wrap_png(spec, middle);
}

class StripLevel : public ::testing::TestWithParam<unsigned> {};

TEST_P(StripLevel, OutputKeepsExactlyWhatTheTableKeeps) {
  const unsigned level = GetParam();
  const Bytes png = every_chunk_file();
  ASSERT_TRUE(fixture::decodes(png));

  std::map<std::string, char> verdict;
  for (const StripRow &row : kStripTable) verdict[row.type] = row.levels[level];
  Bytes expected = png;
  std::vector<std::string> kept;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png)) {
    ASSERT_EQ(verdict.count(c.type), 1u) << c.type << " missing from the table";
    if (verdict[c.type] == 'k') kept.push_back(c.type);
  }
  // Remove from the back so earlier offsets stay valid.
  std::vector<fixture::ChunkView> all = fixture::parse_chunks(png);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (verdict[it->type] == 'r') expected = without(expected, *it);

  Processed p = process(png, {"--strip="s + kLevelWords[level]});
  EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err;
  EXPECT_EQ(types_of(p.out), kept);
  EXPECT_TRUE(p.out == expected) << "kept chunks must be copied unchanged";
  EXPECT_TRUE(fixture::decodes(p.out));
}

INSTANTIATE_TEST_SUITE_P(Strip, StripLevel, ::testing::Range(0u, 7u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                           return std::string(kLevelWords[info.param]);
                         });

// IDAT runs after the image data's run, chunks between them. A run with
// every chunk between it and the run before it left out would join that
// run in the copy, whose next check would take it for more of that run's
// stream: it is left out too, and the copy checks again to itself.
struct LateRunCase {
  const char *name;
  const char *layout;  // I: an IDAT run, t: a tEXt chunk, T: a tRNS chunk (always kept)
  std::vector<std::string> options;
  bool break_text_crc;
  std::vector<std::string> kept;  // chunk types, each IDAT run as one IDAT
  bool dropped_message;
};

std::vector<std::string> runs_of(const std::vector<std::string> &types) {
  std::vector<std::string> runs;
  for (const std::string &t : types)
    if (runs.empty() || t != "IDAT" || runs.back() != "IDAT") runs.push_back(t);
  return runs;
}

class StripLateIdatRun : public ::testing::TestWithParam<LateRunCase> {};

TEST_P(StripLateIdatRun, StaysApartOrIsLeftOut) {
  const LateRunCase &c = GetParam();
  const Bytes stream = fixture::zlib_compress(fixture::image_data(8, 8, 8, 2, 0));
  Bytes middle;
  for (const char *l = c.layout; *l != '\0'; ++l) {
    Bytes b;
    if (*l == 'I') b = chunk("IDAT", stream);
    if (*l == 'T') b = chunk("tRNS", {0, 1, 0, 2, 0, 3});
    if (*l == 't') {
      b = chunk("tEXt", text("Title"s + '\0' + "between"));
      if (c.break_text_crc) b.back() ^= 1;
    }
    middle.insert(middle.end(), b.begin(), b.end());
  }
  fixture::ImageSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.colour_type = 2;
  const Bytes png = fixture::wrap_png(spec, middle);

  std::vector<std::string> options = c.options;
  options.push_back("--errors");
  const Processed p = process(png, options);
  ASSERT_TRUE(p.out_exists) << p.run.err;
  EXPECT_LT(p.run.status, FILE_ERR) << p.run.err;
  EXPECT_EQ(runs_of(types_of(p.out)), c.kept);
  const std::string message = p.in_name + ": IDAT: dropped: after the image data, with every chunk between left out";
  EXPECT_EQ(p.run.err.find(message) != std::string::npos, c.dropped_message) << p.run.err;
  EXPECT_TRUE(fixture::decodes(p.out));

  const Processed again = process(p.out, c.options);
  EXPECT_EQ(again.run.status, 0) << again.run.out << again.run.err;
  EXPECT_TRUE(again.out == p.out) << "the copy's own copy differs from it";
}

INSTANTIATE_TEST_SUITE_P(
    Strip, StripLateIdatRun,
    ::testing::Values(
        LateRunCase{"kept_between", "ItI", {}, false, {"IHDR", "IDAT", "tEXt", "IDAT", "IEND"}, false},
        LateRunCase{"stripped_between", "ItI", {"--strip=all"}, false, {"IHDR", "IDAT", "IEND"}, true},
        LateRunCase{"bad_crc_between", "ItI", {"--strip=crc"}, true, {"IHDR", "IDAT", "IEND"}, true},
        LateRunCase{"rechunked", "ItI", {"--strip=unused", "--max=5"}, false, {"IHDR", "IDAT", "IEND"}, true},
        LateRunCase{"stripped_between_later_runs", "ITItI", {"--strip=all"}, false,
                    {"IHDR", "IDAT", "tRNS", "IDAT", "IEND"}, true},
        LateRunCase{"kept_between_later_runs", "ItITI", {"--strip=all"}, false,
                    {"IHDR", "IDAT", "tRNS", "IDAT", "IEND"}, true}),
    [](const ::testing::TestParamInfo<LateRunCase> &info) { return std::string(info.param.name); });

} // namespace
