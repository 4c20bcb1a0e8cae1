// Resynchronisation: a wrong length field is replaced by the length at which
// the CRC matches and a plausible header follows; a file cut short fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream_support.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::be32;
using fixture::chunk;
using fixture::chunk_crc;
using fixture::concat;
using fixture::text;
using namespace stream_test;
using namespace std::string_literals;

// A gray image with `extra` before its two IDAT chunks.
Bytes gray_with(const std::vector<Bytes> &extra) {
  fixture::ImageSpec s;
  s.width = 12;
  s.height = 10;
  s.before_idat = extra;
  s.idat_sizes = {40};
  return fixture::make_png(s);
}

// Sets the length field of the first `type` chunk to its length + delta.
Bytes with_length_delta(const Bytes &good, const std::string &type, int delta) {
  const fixture::ChunkView c = find_chunk(good, type);
  Bytes damaged = good;
  put_be32(damaged, c.offset, static_cast<std::uint32_t>(static_cast<long>(c.length) + delta));
  return damaged;
}

struct LengthCase {
  const char *name;
  const char *type;
  int delta;
};

class WrongLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(WrongLength, FoundAgainByCrc) {
  const LengthCase &c = GetParam();
  const Bytes data =
      c.type == "zTXt"s
          ? concat({text("Comment"s + '\0'), {0}, fixture::zlib_compress(text("the length is wrong"))})
          : text("Comment"s + '\0' + "the length field is wrong");
  // gAMA after it, as its data starts with a zero byte: the header read at a
  // length a few bytes off never looks plausible. (Before IDAT the zlib
  // header byte 'x' would make "DATx" a valid type at +1.)
  const Bytes good = gray_with({chunk(c.type, data), chunk("gAMA", be32(45455))});
  Processed p = process(with_length_delta(good, c.type, c.delta), {"-v"});
  // STREAM_ERROR only: the CRC found is the one stored, so no CRC_ERROR.
  EXPECT_EQ(p.run.status, STREAM) << p.run.out << p.run.err;
  EXPECT_NE(p.run.err.find(" SYNC "s + c.type + "\n"), std::string::npos) << p.run.err;
  EXPECT_TRUE(p.out == good) << "the true length and everything after it";
  EXPECT_TRUE(fixture::decodes(p.out));
}

INSTANTIATE_TEST_SUITE_P(
    Resync, WrongLength,
    ::testing::Values(LengthCase{"tEXt_minus3", "tEXt", -3}, LengthCase{"tEXt_minus2", "tEXt", -2},
                      LengthCase{"tEXt_minus1", "tEXt", -1}, LengthCase{"tEXt_plus1", "tEXt", 1},
                      LengthCase{"tEXt_plus2", "tEXt", 2}, LengthCase{"tEXt_plus3", "tEXt", 3},
                      // the zlib check must see the corrected length
                      LengthCase{"zTXt_plus2", "zTXt", 2}, LengthCase{"zTXt_minus1", "zTXt", -1},
                      LengthCase{"unknown_prVt_plus1", "prVt", 1}),
    [](const ::testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

TEST(Resync, WrongLengthInSkippedChunk) {
  const Bytes good = gray_with({});
  const Bytes data = text("private unsafe-to-copy data");
  Bytes bad_chunk = fixture::chunk_raw(static_cast<std::uint32_t>(data.size() + 2), "prVT", data,
                                       chunk_crc("prVT", data));
  const Bytes damaged = gray_with({bad_chunk});
  Processed p = process(damaged, {"--strip=unsafe"});
  EXPECT_EQ(p.run.status, STREAM) << p.run.out << p.run.err;
  EXPECT_TRUE(p.out == good);
}

// A tEXt whose data holds, after a prefix (`pad` more bytes long), the CRC
// of the type and that prefix, then `tail`: a false end the search must pass
// over.
struct DecoyCase {
  const char *name;
  Bytes tail;
  std::size_t pad = 0;
};

class Decoy : public ::testing::TestWithParam<DecoyCase> {};

TEST_P(Decoy, TrueEndStillFound) {
  const Bytes prefix_data = concat({text("Comment"s + '\0' + "abc"), Bytes(GetParam().pad, 'x')});
  const Bytes data = concat({prefix_data, be32(chunk_crc("tEXt", prefix_data)), GetParam().tail});
  const Bytes good = gray_with({chunk("tEXt", data)});
  Processed p = process(with_length_delta(good, "tEXt", 2), {"-v"});
  EXPECT_EQ(p.run.status, STREAM) << p.run.out << p.run.err;
  EXPECT_TRUE(p.out == good);
  EXPECT_TRUE(fixture::decodes(p.out));
}

Bytes bytes(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

INSTANTIATE_TEST_SUITE_P(
    Resync, Decoy,
    ::testing::Values(
        // The eight bytes after the false CRC, then more data.
        DecoyCase{"next_length_2_to_31", concat({be32(0x80000000U), text("tEXtmore text")})},
        DecoyCase{"next_length_2_to_31_minus_1", concat({be32(0x7FFFFFFFU), text("tEXtmore text")})},
        DecoyCase{"next_type_with_digit", concat({be32(5), text("te1tmore text")})},
        DecoyCase{"next_type_third_lower", concat({be32(5), text("tExtmore text")})},
        DecoyCase{"next_type_with_space", concat({be32(5), text("t Xtmore text")})},
        // A false end close to the true one: the look-ahead holds the true
        // CRC and the next header, and must hand them back in order.
        DecoyCase{"true_end_0_after", {}}, DecoyCase{"true_end_1_after", bytes(1, 0xFF)},
        DecoyCase{"true_end_3_after", bytes(3, 0xFF)}, DecoyCase{"true_end_4_after", bytes(4, 0xFF)},
        DecoyCase{"true_end_5_after", bytes(5, 0xFF)}, DecoyCase{"true_end_7_after", bytes(7, 0xFF)},
        DecoyCase{"true_end_8_after", bytes(8, 0xFF)}, DecoyCase{"true_end_9_after", bytes(9, 0xFF)},
        // The search reads ahead 4096 bytes at a time from the fifth data
        // byte on: the false end's look-ahead across the first block's end,
        // the true end two blocks on, or just after the false one.
        DecoyCase{"false_end_at_block_edge", concat({be32(0x80000000U), text("tEXt"), bytes(9000, 'y')}), 4081},
        DecoyCase{"false_end_at_block_edge_true_end_5_after", bytes(5, 0xFF), 4081},
        DecoyCase{"false_end_at_block_edge_true_end_0_after", {}, 4085}),
    [](const ::testing::TestParamInfo<DecoyCase> &info) { return std::string(info.param.name); });

// IEND needs no following header: at the end of the input the first length
// at which the CRC matches is taken. The counted read that ran into the end
// of the input was a read at the wrong length: the copy is complete and
// the file not truncated.
struct IendCase {
  const char *name;
  std::uint32_t length_field;
  std::size_t after;  // bytes after the CRC, fewer than the length claims
};

class IendLength : public ::testing::TestWithParam<IendCase> {};

TEST_P(IendLength, AcceptedAtFirstCrcMatch) {
  const IendCase &c = GetParam();
  const Bytes good = gray_with({});
  Bytes damaged = good;
  put_be32(damaged, good.size() - 12, c.length_field);
  damaged.insert(damaged.end(), c.after, 0x42);
  Processed p = process(damaged, {"-v"});
  EXPECT_EQ(p.run.status, STREAM) << p.run.out << p.run.err;
  EXPECT_NE(p.run.err.find(" SYNC IEND\n"), std::string::npos) << p.run.err;
  EXPECT_TRUE(err_lines(p.run).empty()) << p.run.out;
  EXPECT_TRUE(p.out == good);
}

INSTANTIATE_TEST_SUITE_P(Resync, IendLength,
                         ::testing::Values(IendCase{"length_1", 1, 0}, IendCase{"length_256", 256, 0},
                                           IendCase{"length_20_six_bytes_after", 20, 6},
                                           IendCase{"length_2_to_31_minus_1", 0x7FFFFFFFU, 3}),
                         [](const ::testing::TestParamInfo<IendCase> &info) {
                           return std::string(info.param.name);
                         });

// A header of length 2^31 after a sound tEXt is implausible, so the tEXt is
// searched again and the file fails there; 2^31-1 is accepted as a header,
// the tEXt goes out, and the file fails in the chunk that claims it.
struct NextHeaderCase {
  const char *name;
  std::uint32_t next_length;
  const char *failing_type;
  bool text_emitted;
};

class NextHeader : public ::testing::TestWithParam<NextHeaderCase> {};

TEST_P(NextHeader, LengthLimit) {
  const NextHeaderCase &c = GetParam();
  const Bytes text_chunk = chunk("tEXt", text("Comment"s + '\0' + "before a huge header"));
  const Bytes good = gray_with({text_chunk});
  const fixture::ChunkView t = find_chunk(good, "tEXt");
  const std::size_t after_text = t.offset + 12 + t.length;
  Bytes damaged = prefix(good, after_text);
  Bytes header = concat({be32(c.next_length), text("prVt")});
  damaged.insert(damaged.end(), header.begin(), header.end());
  damaged.insert(damaged.end(), good.begin() + static_cast<long>(after_text), good.end());

  EXPECT_FALSE(process(damaged).out_exists) << "no regular output for a file that stopped";
  Processed p = process_streamed(damaged);
  EXPECT_EQ(p.run.status, STREAM | TRUNC | FILE_ERR);
  EXPECT_EQ(err_lines(p.run), std::vector<std::string>{err_line(c.failing_type, STREAM | TRUNC, "read",
                                                                "damaged_PNG_stream", p.in_name)});
  EXPECT_TRUE(p.out == prefix(good, c.text_emitted ? after_text : t.offset));
}

INSTANTIATE_TEST_SUITE_P(Resync, NextHeader,
                         ::testing::Values(NextHeaderCase{"length_2_to_31", 0x80000000U, "tEXt", false},
                                           NextHeaderCase{"length_2_to_31_minus_1", 0x7FFFFFFFU, "prVt", true}),
                         [](const ::testing::TestParamInfo<NextHeaderCase> &info) {
                           return std::string(info.param.name);
                         });

// Cut points, from the start of a chunk of the undamaged file.
struct CutCase {
  const char *name;
  const char *type;
  int occurrence;
  std::size_t into;  // bytes of that chunk kept
};

class Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cut, DamagedStream) {
  const CutCase &c = GetParam();
  const Bytes good = gray_with({chunk("tEXt", text("Comment"s + '\0' + "cut short"))});
  const fixture::ChunkView at = find_chunk(good, c.type, c.occurrence);
  Processed p = process(prefix(good, at.offset + c.into), {"-v"});
  EXPECT_EQ(p.run.status, TRUNC | STREAM | FILE_ERR) << p.run.out << p.run.err;
  EXPECT_EQ(err_lines(p.run), std::vector<std::string>{err_line(c.type, STREAM | TRUNC, "read",
                                                                "damaged_PNG_stream", p.in_name)});
  EXPECT_NE(p.run.err.find(" SYNC "s + c.type + "\n"), std::string::npos) << p.run.err;
  EXPECT_TRUE(starts_with(good, p.out));
}

INSTANTIATE_TEST_SUITE_P(
    Resync, Cut,
    ::testing::Values(CutCase{"tEXt_data", "tEXt", 0, 8 + 5}, CutCase{"tEXt_crc", "tEXt", 0, 8 + 17 + 2},
                      CutCase{"after_tEXt_in_next_header", "tEXt", 0, 12 + 17 + 3},
                      CutCase{"first_IDAT_data", "IDAT", 0, 8 + 20},
                      CutCase{"second_IDAT_data", "IDAT", 1, 8 + 10},
                      CutCase{"IEND_crc", "IEND", 0, 10}, CutCase{"IEND_no_crc", "IEND", 0, 8}),
    [](const ::testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// Chunks whose length fields run past the end of the file, each found again
// by its CRC: far past, by one byte with more than 64 KiB left (the data
// would end just short of the file's end with its CRC), and many in a row.
TEST(Resync, LengthsPastTheEndOfTheFile) {
  std::vector<Bytes> chunks;
  for (int i = 0; i < 300; ++i) chunks.push_back(chunk("prIv", text("private chunk " + std::to_string(i))));
  chunks.push_back(chunk("prIv", text("runs one byte past the end")));
  chunks.push_back(chunk("prIv", Bytes(70000, 0x5A)));
  const Bytes good = gray_with(chunks);

  Bytes damaged = good;
  std::size_t at = find_chunk(good, "prIv").offset;
  for (int i = 0; i <= 300; ++i) {
    const std::uint32_t length = fixture::get_be32(good, at);
    const auto after_header = static_cast<std::uint32_t>(good.size() - at - 8);
    put_be32(damaged, at, i < 300 ? 0x7FFF0000U : after_header + 1);
    at += 12 + length;
  }
  Processed p = process(damaged, {"-v"});
  EXPECT_EQ(p.run.status, STREAM) << p.run.out;
  std::size_t syncs = 0;
  for (std::size_t k = 0; (k = p.run.err.find(" SYNC prIv\n", k)) != std::string::npos; ++k) ++syncs;
  EXPECT_EQ(syncs, 301U);
  EXPECT_TRUE(err_lines(p.run).empty()) << p.run.out;
  EXPECT_TRUE(p.out == good);
}

} // namespace
