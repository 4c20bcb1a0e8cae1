// The regenerated stream: an undamaged file comes out as it went in, and a
// wrong stored CRC is repaired, dropped or fatal as the strip level says.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream_support.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::chunk;
using fixture::chunk_crc;
using fixture::text;
using namespace stream_test;
using namespace std::string_literals;

// Matches the form CRCs take in the trace, lower case and zero-padded: 0x1f becomes 0x0000001f.
// That is 10 characters and a terminator, which fits the 16 bytes.
std::string hex8(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%.8x", static_cast<unsigned>(v));
  return b;
}

// One undamaged image, the way its compressed data is cut into IDAT chunks, and bytes to append
// that must not reach the output.
struct RegenCase {
  const char *name;
  fixture::ImageSpec spec;
  std::vector<std::uint32_t> split;  // repeated over the IDAT stream
  Bytes after_iend;
};

fixture::ImageSpec image(std::uint32_t w, std::uint32_t h, int depth, int colour, int interlace,
                         std::vector<Bytes> before = {}, std::vector<Bytes> after = {}) {
  fixture::ImageSpec s;
  s.width = w;
  s.height = h;
  s.bit_depth = depth;
  s.colour_type = colour;
  s.interlace = interlace;
  s.before_idat = std::move(before);
  s.after_idat = std::move(after);
  return s;
}

class Regenerate : public ::testing::TestWithParam<RegenCase> {};

// The decoder asks for bytes in pieces that depend on the row size, the
// interlace passes and the IDAT lengths; the output must not.
TEST_P(Regenerate, UndamagedFileComesOutIdenticalThroughIend) {
  RegenCase c = GetParam();
  // The sizes depend on the length of the finished image stream, so it is built once here to
  // measure it, and make_png then builds the file with the split in place.
  c.spec.idat_sizes = split_pattern(fixture::image_stream(c.spec).size(), c.split);
  const Bytes good = fixture::make_png(c.spec);
  // Guards the fixture: if the decoder refused the input itself, the comparisons below would say
  // nothing about the program.
  ASSERT_TRUE(fixture::decodes(good));
  Bytes input = good;
  // Only the input gets the extra bytes. The output is compared with good, so anything copied from
  // beyond IEND fails the test.
  input.insert(input.end(), c.after_iend.begin(), c.after_iend.end());

  Processed p = process(input);
  EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err;
  // Checked apart from the contents because a failure here prints both sizes, while the comparison
  // below reports only false.
  EXPECT_EQ(p.out.size(), good.size());
  EXPECT_TRUE(p.out == good);
  EXPECT_TRUE(err_lines(p.run).empty()) << p.run.out;
}

// The s suffix makes a std::string, so the zero byte between keyword and text is appended as data
// and doesn't end the string.
const Bytes kText = chunk("tEXt", text("Comment"s + '\0' + "regenerated"));
// Keyword, zero byte, compression method 0, then the zlib stream.
const Bytes kZtxt = chunk("zTXt", fixture::concat({text("Title"s + '\0'), {0},
                                                   fixture::zlib_compress(text("a zTXt stream"))}));
const Bytes kTime = chunk("tIME", {0x07, 0xE8, 1, 2, 3, 4, 5});
// The decoder reads an empty chunk's data with a request for 0 bytes.
const std::vector<Bytes> kEmpty = {chunk("tEXt", {}), chunk("sPLT", {}), chunk("pCAL", {})};

// 33 pixels at 1 bit need 5 bytes a row with 7 bits of padding, so the widest interlace pass
// doesn't end on a byte boundary. A split of {1} puts each byte of the stream in its own IDAT. The
// last case appends a sound tEXt and a second IEND, so even well-formed chunks must be dropped
// after the first IEND.
INSTANTIATE_TEST_SUITE_P(
    Stream, Regenerate,
    ::testing::Values(
        RegenCase{"gray_1x1", image(1, 1, 8, 0, 0), {}, {}},
        RegenCase{"gray1_33x7_interlaced", image(33, 7, 1, 0, 1), {}, {}},
        RegenCase{"palette_text_before_and_after", image(16, 16, 8, 3, 0, {kText, kZtxt}, {kTime}), {}, {}},
        RegenCase{"rgb_one_byte_idats", image(20, 9, 8, 2, 1), {1}, {}},
        RegenCase{"rgb_uneven_idats", image(100, 37, 8, 2, 1, {kText}), {1000, 1, 8192, 3}, {}},
        RegenCase{"rgba16_large_idats", image(120, 90, 16, 6, 0), {65536, 8192}, {}},
        RegenCase{"empty_text_splt_pcal", image(8, 8, 8, 2, 0, kEmpty, kEmpty), {}, {}},
        RegenCase{"bytes_after_iend", image(8, 8, 8, 0, 0, {kText}), {}, text("trailing junk")},
        RegenCase{"chunk_after_iend", image(8, 8, 8, 4, 0), {7}, fixture::concat({kText, fixture::iend()})}),
    [](const ::testing::TestParamInfo<RegenCase> &info) { return std::string(info.param.name); });

// A palette image with two IDAT chunks and a tEXt, so that every kind of
// chunk is there to damage.
Bytes crc_fixture() {
  fixture::ImageSpec s = image(16, 16, 8, 3, 0, {kText});
  // The first IDAT takes 100 bytes and the rest goes into a second one, which the cases with
  // occurrence 1 need.
  s.idat_sizes = {100};
  return fixture::make_png(s);
}

// REPAIRED expects the chunk in the output with its correct CRC, REMOVED expects the file without
// that chunk, and STOPPED expects an error and at most the part of the file ahead of the chunk.
enum Outcome { REPAIRED, REMOVED, STOPPED };

struct CrcCase {
  const char *name;
  const char *type;
  int occurrence;  // of that type, from 0
  const char *strip;
  Outcome outcome;
};

class CrcVerdict : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CrcVerdict, WrongStoredCrc) {
  const CrcCase &c = GetParam();
  const Bytes good = crc_fixture();
  const fixture::ChunkView target = find_chunk(good, c.type, c.occurrence);
  Bytes damaged = good;
  // The CRC follows 4 bytes of length, 4 of type and the data; for IHDR at offset 8 with 13 bytes
  // of data that is 8 + 8 + 13 = 29. Flipping one bit guarantees a mismatch, and the length, type
  // and data stay sound, so the CRC is the only damage.
  put_be32(damaged, target.offset + 8 + target.length, target.crc ^ 0x00010000U);

  // From "unused" on, the tEXt goes whatever its CRC.
  const bool text_stripped = c.strip != "none"s && c.strip != "crc"s && c.strip != "unsafe"s;
  // Used by REPAIRED alone. PLTE at "all" expects the file without its tEXt, while IDAT at
  // "unsafe" expects the whole file.
  const Bytes expected = text_stripped && c.type != "tEXt"s ? without(good, find_chunk(good, "tEXt")) : good;

  Processed p = process(damaged, {"-e", "--strip="s + c.strip});
  const std::string where = p.in_name + ": "s + c.type + ": ";
  switch (c.outcome) {
    case REPAIRED:
      EXPECT_EQ(p.run.status, CRC);
      EXPECT_TRUE(p.out == expected) << "the chunk must carry its correct CRC";
      EXPECT_NE(p.run.err.find(where + "bad CRC\n"), std::string::npos) << p.run.err;
      EXPECT_TRUE(fixture::decodes(p.out));
      break;
    case REMOVED:
      EXPECT_EQ(p.run.status, CRC);
      EXPECT_TRUE(p.out == without(good, target));
      // The word "skipped" is expected only at level "crc", where the bad CRC is itself the reason
      // for dropping the chunk. At "unused" the tEXt would go anyway, so the plain message is
      // expected.
      EXPECT_NE(p.run.err.find(where + (c.strip == "crc"s ? "skipped: bad CRC\n" : "bad CRC\n")),
                std::string::npos)
          << p.run.err;
      EXPECT_TRUE(fixture::decodes(p.out));
      break;
    case STOPPED:
      EXPECT_EQ(p.run.status, CRC | FILE_ERR);
      // Comparing the whole list also proves there is exactly one ERR line. It prints CRC alone,
      // though the exit status adds FILE_ERR.
      EXPECT_EQ(err_lines(p.run),
                std::vector<std::string>{err_line(c.type, CRC, "read", "bad_CRC_in_critical_chunk", p.in_name)});
      EXPECT_NE(p.run.err.find(p.in_name + ": read failure: bad CRC in critical chunk\n"), std::string::npos)
          << p.run.err;
      // Nothing of the damaged chunk is handed over.
      EXPECT_TRUE(starts_with(good, p.out));
      // An upper bound, as the output may also end earlier. With IHDR damaged, target.offset is 8,
      // so no more than the signature may come out.
      EXPECT_LE(p.out.size(), target.offset);
      break;
  }
}

// The critical chunks are fatal only at "crc"; at "none", "unsafe" and "all" the cases expect them
// repaired. For tEXt the outcome changes from level to level, so it is tried at four of them.
INSTANTIATE_TEST_SUITE_P(
    Stream, CrcVerdict,
    ::testing::Values(CrcCase{"tEXt_none", "tEXt", 0, "none", REPAIRED},
                      CrcCase{"tEXt_crc", "tEXt", 0, "crc", REMOVED},
                      CrcCase{"tEXt_unsafe", "tEXt", 0, "unsafe", REPAIRED},
                      // removed by the strip table, and CRC_ERROR still counts
                      CrcCase{"tEXt_unused", "tEXt", 0, "unused", REMOVED},
                      CrcCase{"IHDR_none", "IHDR", 0, "none", REPAIRED},
                      CrcCase{"PLTE_all", "PLTE", 0, "all", REPAIRED},
                      CrcCase{"IDAT_first_none", "IDAT", 0, "none", REPAIRED},
                      CrcCase{"IDAT_second_unsafe", "IDAT", 1, "unsafe", REPAIRED},
                      CrcCase{"IEND_none", "IEND", 0, "none", REPAIRED},
                      CrcCase{"IHDR_crc", "IHDR", 0, "crc", STOPPED},
                      CrcCase{"PLTE_crc", "PLTE", 0, "crc", STOPPED},
                      CrcCase{"IDAT_first_crc", "IDAT", 0, "crc", STOPPED},
                      CrcCase{"IDAT_second_crc", "IDAT", 1, "crc", STOPPED},
                      CrcCase{"IEND_crc", "IEND", 0, "crc", STOPPED}),
    [](const ::testing::TestParamInfo<CrcCase> &info) { return std::string(info.param.name); });

TEST(CrcVerdict, TracesShowComputedAndStoredCrc) {
  const Bytes data = text("Comment"s + '\0' + "trace");
  const std::uint32_t right = chunk_crc("tEXt", data), wrong = right ^ 0x80000001U;
  // chunk_raw stores the given length and CRC as they are. 13 is the true length, 7 for the
  // keyword, 1 for the zero byte and 5 for "trace", so only the CRC is wrong.
  fixture::ImageSpec s = image(8, 8, 8, 0, 0, {fixture::chunk_raw(13, "tEXt", data, wrong)});
  Processed p = process(fixture::make_png(s), {"-v", "-v", "-v"});
  EXPECT_EQ(p.run.status, CRC);
  const std::string &err = p.run.err;
  // The newlines at both ends pin a whole line, so this can't match the longer traces that also
  // start with the type and length. The next line checked has the computed CRC before the stored
  // one, and the third has the computed CRC alone. Their order in the output isn't tested.
  EXPECT_NE(err.find("\n   tEXt 13\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n  tEXt 13 " + hex8(right) + " " + hex8(wrong) + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n   tEXt 13 " + hex8(right) + "\n"), std::string::npos) << err;
  // IEND is the same on every file.
  EXPECT_NE(err.find("\n  IEND 0 0xae426082 0xae426082\n"), std::string::npos) << err;
  // A wrong CRC under a correct length must not be taken for a wrong length, which would show as a
  // SYNC trace.
  EXPECT_EQ(err.find("SYNC"), std::string::npos);
}

} // namespace
