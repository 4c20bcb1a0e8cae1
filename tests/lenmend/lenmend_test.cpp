// lenmend through the program: every case feeds a stream to
// standard input and compares standard output with bytes built independently
// of the program; lengths and CRCs come from the fixture builder (zlib's
// crc32). Every run must print nothing and exit with status 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;
using fixture::be32;
using fixture::chunk;
using fixture::chunk_crc;
using fixture::chunk_raw;
using fixture::concat;
using fixture::get_be32;
using fixture::iend;
using fixture::signature;
using fixture::text;
using namespace std::string_literals;

constexpr std::uint32_t LIMIT = 499988;  // 500000-byte buffer less 12


// Runs lenmend on `input` and returns its standard output; checks the things
// every run must satisfy.
Bytes run(const Bytes &input, const std::vector<std::string> &args = {}) {
  fixture::RunResult r = fixture::run_lenmend(input, args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return Bytes(r.out.begin(), r.out.end());
}

// Deterministic bytes that do not look like any chunk structure.
Bytes filler(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761U + 12345U;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245U + 12345U;
    b[i] = static_cast<std::uint8_t>(x >> 23);
  }
  return b;
}

Bytes bytes_of(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

Bytes header(std::uint32_t length, const std::string &type) { return concat({be32(length), text(type)}); }

Bytes prefix(const Bytes &b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

Bytes drop_last(const Bytes &b, std::size_t n) { return prefix(b, b.size() - n); }

Bytes ihdr() { return chunk("IHDR", fixture::ihdr_data(8, 8, 8, 0)); }

// Signature and IHDR: the start of every stream below.
Bytes start() { return concat({signature(), ihdr()}); }

Bytes itxt_data(std::size_t n, std::uint32_t seed = 7) { return filler(n, seed); }

// An iTXt chunk with the right CRC and a length field `shortfall` too small.
Bytes short_itxt(const Bytes &data, std::uint32_t shortfall) {
  return chunk_raw(static_cast<std::uint32_t>(data.size()) - shortfall, "iTXt", data,
                   chunk_crc("iTXt", data));
}

// ---------------------------------------------------------------------------
// Correct lengths: byte for byte up to the end of IEND, nothing after it.

struct TrailerCase {
  const char *name;
  Bytes trailer;
};

TEST(LenmendCorrectLengths, CopiedThroughIendAndTrailerDropped) {
  fixture::ImageSpec spec;
  spec.before_idat = {
      chunk("iTXt", text("Title\0\0\0\0Hello"s)),
      chunk("iTXt", {}),                // length 0: the CRC of the type alone
      chunk("iTXt", itxt_data(300)),    // more than 255 bytes
      chunk("tEXt", text("Comment\0plain"s)),
      chunk("iTXt", itxt_data(70000)),  // more than 65535 bytes
  };
  spec.after_idat = {chunk("iTXt", itxt_data(1))};
  const Bytes png = fixture::make_png(spec);
  ASSERT_TRUE(fixture::decodes(png));

  const std::vector<TrailerCase> cases = {
      {"none", {}},
      {"junk", text("junk after the end")},
      {"another chunk", chunk("iTXt", itxt_data(20))},
      {"partial header", prefix(header(5, "iTXt"), 5)},
      {"a megabyte", filler(1 << 20, 3)},
  };
  for (const TrailerCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = run(concat({png, c.trailer}));
    EXPECT_EQ(out, png);
  }

  // The 300-byte chunk keeps its length field, all four bytes.
  const Bytes out = run(png);
  bool seen = false;
  for (const fixture::ChunkView &v : fixture::parse_chunks(out))
    if (v.type == "iTXt" && v.data.size() == 300) {
      seen = true;
      EXPECT_EQ(prefix(Bytes(out.begin() + static_cast<long>(v.offset), out.end()), 4),
                Bytes({0x00, 0x00, 0x01, 0x2C}));
    }
  EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------------------
// Short lengths are repaired: length + shortfall and the 4 matching bytes.

struct ShortCase {
  std::size_t real;
  std::uint32_t shortfall;
};

TEST(LenmendRepair, ShortLengthGrowsToTheCrcMatch) {
  const std::vector<ShortCase> cases = {
      {3, 3},         // declared 0
      {10, 3},   {255, 3},   {256, 3},  // carry into the second length byte
      {258, 3},  {300, 3},   {65537, 3}, // carry into the third length byte
      {1000, 1}, {1000, 100}, {400000, 3}, {LIMIT - 1, 3},
  };
  const Bytes after = concat({chunk("tEXt", text("Software\0lenmend test"s)),
                              chunk("iTXt", itxt_data(40, 9)), chunk("IDAT", filler(50, 5))});
  for (const ShortCase &c : cases) {
    SCOPED_TRACE("real " + std::to_string(c.real) + " short by " + std::to_string(c.shortfall));
    const Bytes data = itxt_data(c.real, static_cast<std::uint32_t>(c.real));
    const Bytes out = run(concat({start(), short_itxt(data, c.shortfall), after, iend()}));
    EXPECT_EQ(out, concat({start(), chunk("iTXt", data), after, iend()}));
    ASSERT_GE(out.size(), start().size() + 4);
    EXPECT_EQ(get_be32(out, start().size()), c.real);
  }
}

TEST(LenmendRepair, SeveralChunksInOneStream) {
  const Bytes a = itxt_data(12, 1), b = itxt_data(700, 2), c = itxt_data(5, 3);
  const Bytes mid = chunk("zTXt", filler(30, 4));
  const Bytes out = run(concat({start(), short_itxt(a, 3), mid, short_itxt(b, 3), short_itxt(c, 5),
                                chunk("iTXt", a), iend()}));
  EXPECT_EQ(out, concat({start(), chunk("iTXt", a), mid, chunk("iTXt", b), chunk("iTXt", c),
                         chunk("iTXt", a), iend()}));
}

// ---------------------------------------------------------------------------
// The limits of the buffer.

TEST(LenmendLimits, DeclaredAtOrAboveTheLimitEndsBeforeTheHeader) {
  const Bytes before = concat({start(), chunk("tEXt", text("a\0b"s))});
  for (std::uint32_t declared : {LIMIT, LIMIT + 1, 1000000U, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFFU}) {
    SCOPED_TRACE(declared);
    const Bytes data = itxt_data(LIMIT);
    const Bytes out =
        run(concat({before, chunk_raw(declared, "iTXt", data, chunk_crc("iTXt", data)), iend()}));
    EXPECT_EQ(out, before);
  }
}

TEST(LenmendLimits, DeclaredJustBelowTheLimitIsProcessed) {
  const Bytes data = itxt_data(LIMIT - 1);
  const Bytes png = concat({start(), chunk("iTXt", data), chunk("tEXt", text("x\0y"s)), iend()});
  EXPECT_EQ(run(concat({png, text("trailer")})), png);
}

// The search stops at length 499988; position 499999 was never read and is
// written as a zero byte; the next header is read from the following input.
TEST(LenmendLimits, SearchStopsAtTheLimit) {
  for (std::uint32_t declared : {LIMIT - 1, LIMIT - 8, LIMIT - 1000}) {
    SCOPED_TRACE(declared);
    const Bytes taken = filler(LIMIT + 3, declared);  // buffer positions 8..499998
    const Bytes after = concat({chunk("tEXt", text("k\0v"s)), iend()});
    const Bytes out = run(concat({start(), header(declared, "iTXt"), taken, after}));
    EXPECT_EQ(out, concat({start(), header(LIMIT, "iTXt"), taken, Bytes{0x00}, after}));
  }
}

// ---------------------------------------------------------------------------
// A declared length that is too long is never shortened.

TEST(LenmendTooLong, FollowingBytesArePulledIntoTheChunk) {
  const Bytes data = itxt_data(10);
  const Bytes stored_crc = be32(chunk_crc("iTXt", data));
  const Bytes next = chunk("tEXt", text("swallowed\0by the iTXt"s));
  // The CRC that matches once the whole tEXt chunk is part of the data.
  const Bytes grown = concat({data, stored_crc, next});
  const Bytes input =
      concat({start(), header(12, "iTXt"), grown, be32(chunk_crc("iTXt", grown)), iend()});
  EXPECT_EQ(run(input), concat({start(), chunk("iTXt", grown), iend()}));
}

TEST(LenmendTooLong, NoMatchRunsToTheEndOfInput) {
  const Bytes data = itxt_data(10);
  // Everything after the iTXt header, IEND included, becomes its data; the
  // search ends when the byte for the last CRC position cannot be read, and
  // that position is written as zero.
  const Bytes rest = concat({data, be32(chunk_crc("iTXt", data)), iend()});
  const Bytes out = run(concat({start(), header(12, "iTXt"), rest}));
  const auto length = static_cast<std::uint32_t>(rest.size() - 3);
  EXPECT_EQ(out, concat({start(), header(length, "iTXt"), rest, Bytes{0x00}}));
}

// ---------------------------------------------------------------------------
// Types are compared byte for byte.

TEST(LenmendTypes, ItxtCaseVariantsAreOtherChunks) {
  for (const std::string t : {"itxt", "ITXT", "iTXT", "ItXt", "iTxt", "itXt"}) {
    SCOPED_TRACE(t);
    const Bytes data = itxt_data(20);
    // Copied as declared: the header, 17 data bytes and 4 more; the 3 bytes
    // left over are a partial header and are lost. An iTXt would be repaired.
    const Bytes input =
        concat({start(), chunk_raw(17, t, data, chunk_crc(t, data))});
    EXPECT_EQ(run(input), drop_last(input, 3));
  }
}

TEST(LenmendTypes, IendCaseVariantsDoNotEndTheStream) {
  for (const char *type : {"iEND", "IEnD", "iend", "IENd", "Iend"}) {
    SCOPED_TRACE(type);
    const Bytes png = concat({start(), chunk(type, {}), chunk("tEXt", text("still\0here"s)),
                              short_itxt(itxt_data(9), 3), iend()});
    const Bytes expected = concat({start(), chunk(type, {}), chunk("tEXt", text("still\0here"s)),
                                   chunk("iTXt", itxt_data(9)), iend()});
    EXPECT_EQ(run(concat({png, text("trailer")})), expected);
  }
}

// ---------------------------------------------------------------------------
// Short input and the end of input inside a chunk.

TEST(LenmendEndOfInput, InputOfAtMostEightBytesIsCopied) {
  const Bytes not_png = text("GIF89a\x01\x02");
  for (std::size_t n = 0; n <= 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(run(prefix(signature(), n)), prefix(signature(), n));
    EXPECT_EQ(run(prefix(not_png, n)), prefix(not_png, n));
  }
}

TEST(LenmendEndOfInput, SignatureIsNotTested) {
  const Bytes input = concat({text("NOTAPNG!"), ihdr(), short_itxt(itxt_data(30), 3), iend()});
  EXPECT_EQ(run(input),
            concat({text("NOTAPNG!"), ihdr(), chunk("iTXt", itxt_data(30)), iend()}));
}

TEST(LenmendEndOfInput, PartialHeaderIsLost) {
  const std::vector<Bytes> headers = {header(13, "tEXt"), header(13, "iTXt"), header(0, "IEND"),
                                      header(LIMIT, "iTXt")};
  for (const Bytes &h : headers)
    for (std::size_t n = 1; n < 8; ++n) {
      SCOPED_TRACE(std::to_string(n) + " bytes of " + std::string(h.begin() + 4, h.end()));
      EXPECT_EQ(run(concat({signature(), prefix(h, n)})), signature());
      EXPECT_EQ(run(concat({start(), prefix(h, n)})), start());
    }
}

struct RunOnCase {
  const char *name;
  Bytes tail;  // the last, cut-short chunk
};

TEST(LenmendEndOfInput, OtherChunkRunningPastTheEndIsCopiedToTheEnd) {
  const Bytes whole = chunk("tEXt", text("Comment\0cut short"s));
  const std::vector<RunOnCase> cases = {
      {"header only", header(100, "tEXt")},
      {"part of the data", concat({header(1000, "tEXt"), filler(100)})},
      {"length 2^32-1", concat({header(0xFFFFFFFFU, "zTXt"), filler(10)})},
      {"CRC cut", drop_last(whole, 2)},
      {"IEND cut", concat({header(5, "IEND"), filler(2)})},
      {"itxt (lower case) cut", concat({header(50, "itxt"), filler(20)})},
  };
  for (const RunOnCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = concat({start(), c.tail});
    EXPECT_EQ(run(input), input);
  }
}

// ---------------------------------------------------------------------------
// The chosen fill: buffer positions an iTXt chunk cut short by the end of
// input never filled hold zero bytes, never data left from an earlier chunk.

struct CutCase {
  const char *name;
  std::uint32_t declared;
  Bytes present;   // bytes after the header that the input has
  Bytes expected;  // the chunk as written
};

TEST(LenmendUnfilled, PositionsNotReadAreZero) {
  // Fills the buffer with 0xAA first, so stale bytes would show.
  const Bytes stale = chunk("iTXt", bytes_of(2000, 0xAA));
  const Bytes data = itxt_data(10);
  const Bytes crc = be32(chunk_crc("iTXt", data));
  // Preconditions, by zlib: the zero-filled candidates do not match.
  ASSERT_NE(chunk_crc("iTXt", concat({prefix(data, 5), bytes_of(5, 0)})), 0U);
  ASSERT_NE(chunk_crc("iTXt", bytes_of(4, 0)), 0U);
  ASSERT_NE(chunk_crc("iTXt", data) & 0xFFFFU, 0U);
  ASSERT_NE(chunk_crc("iTXt", data) & 0xFFU, 0U);

  // After the first fill fails, the comparison is made once with the zeros,
  // the length grows by one, and the read for the new last CRC position
  // fails: that position is zero too.
  const std::vector<CutCase> cases = {
      {"header only", 4, {}, concat({header(5, "iTXt"), bytes_of(9, 0)})},
      {"half the data", 10, prefix(data, 5),
       concat({header(11, "iTXt"), prefix(data, 5), bytes_of(10, 0)})},
      {"no CRC", 10, data, concat({header(11, "iTXt"), data, bytes_of(5, 0)})},
      {"two CRC bytes", 10, concat({data, prefix(crc, 2)}),
       concat({header(11, "iTXt"), data, prefix(crc, 2), bytes_of(3, 0)})},
      {"three CRC bytes", 10, concat({data, prefix(crc, 3)}),
       concat({header(11, "iTXt"), data, prefix(crc, 3), bytes_of(2, 0)})},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = run(concat({start(), stale, header(c.declared, "iTXt"), c.present}));
    EXPECT_EQ(out, concat({start(), stale, c.expected}));
  }
}

// With a CRC whose two low bytes are zero, an input cut after its first two
// CRC bytes matches at the declared length: the missing bytes were zeros.
TEST(LenmendUnfilled, ZeroFillCanCompleteTheCrc) {
  Bytes data = itxt_data(16);
  std::uint32_t counter = 0;
  for (;; ++counter) {
    const Bytes c = be32(counter);
    std::copy(c.begin(), c.end(), data.end() - 4);
    if ((chunk_crc("iTXt", data) & 0xFFFFU) == 0) break;
    ASSERT_LT(counter, 0x01000000U);
  }
  const Bytes full = chunk("iTXt", data);
  const Bytes stale = chunk("iTXt", bytes_of(100, 0xFF));
  EXPECT_EQ(run(concat({start(), stale, drop_last(full, 2)})), concat({start(), stale, full}));
}

// ---------------------------------------------------------------------------

TEST(LenmendProgram, ArgumentsAreIgnored) {
  const Bytes input = concat({start(), short_itxt(itxt_data(33), 3), iend(), text("after")});
  const Bytes expected = concat({start(), chunk("iTXt", itxt_data(33)), iend()});
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-h"}, {"--strip=all", "x.png"}, {"--", "-"}}) {
    SCOPED_TRACE(args.empty() ? std::string("no arguments") : args[0]);
    EXPECT_EQ(run(input, args), expected);
  }
}

// Non-iTXt chunks are streamed, whatever their length: a 50 MB chunk passes
// through unchanged and the chunks after it are still handled. (The memory
// bound itself is by construction: one static buffer, no allocation.)
TEST(LenmendProgram, HugeOtherChunkIsStreamed) {
  const Bytes big = chunk("prVt", filler(50u << 20, 11));
  const Bytes data = itxt_data(500);
  const Bytes out = run(concat({start(), big, short_itxt(data, 3), iend(), filler(1000)}));
  EXPECT_TRUE(out == concat({start(), big, chunk("iTXt", data), iend()}));
  EXPECT_EQ(out.size(), start().size() + big.size() + 512 + 12);
}

} // namespace
