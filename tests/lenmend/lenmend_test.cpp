// The lenmend filter through the program: every case feeds a stream to
// standard input and compares standard output with bytes built independently
// of the program; lengths and CRCs come from the fixture builder (zlib's
// crc32). Every run must print nothing and exit with status 0. The command
// line and the error statuses are tested in command_line_test.cpp.

#include <gtest/gtest.h>
#include <zlib.h>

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
Bytes run(const Bytes &input) {
  fixture::RunResult r = fixture::run_lenmend(input);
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

// A length that is too long is never shortened, but may grow over the chunks
// that follow when the CRC after them matches the iTXt chunk grown that far.
TEST(LenmendRepair, TooLongLengthCanGrowOverTheNextChunks) {
  const Bytes data = itxt_data(10);
  const Bytes stored_crc = be32(chunk_crc("iTXt", data));
  const Bytes next = chunk("tEXt", text("taken in\0by the iTXt"s));
  const Bytes grown = concat({data, stored_crc, next});
  const Bytes input =
      concat({start(), header(12, "iTXt"), grown, be32(chunk_crc("iTXt", grown)), iend()});
  EXPECT_EQ(run(input), concat({start(), chunk("iTXt", grown), iend()}));
}

// ---------------------------------------------------------------------------
// No length matches: the chunk goes out as read, and the bytes the search
// read are parsed as the chunks that follow it.

struct NoMatchCase {
  const char *name;
  Bytes itxt;  // the iTXt chunk as stored
};

TEST(LenmendNoMatch, ChunkIsCopiedAsReadAndTheNextChunksAreParsed) {
  const Bytes data = itxt_data(60);
  const Bytes damaged = concat({prefix(data, 59), Bytes{static_cast<std::uint8_t>(data[59] ^ 1)}});
  const std::uint32_t crc = chunk_crc("iTXt", data);
  const std::vector<NoMatchCase> cases = {
      // The common damage, which chunkmend repairs: a right length, a bad CRC.
      {"bad CRC", chunk_raw(60, "iTXt", data, crc ^ 0x00010000U)},
      {"bad CRC, length 0", chunk_raw(0, "iTXt", {}, chunk_crc("iTXt", {}) ^ 1U)},
      {"damaged data", chunk_raw(60, "iTXt", damaged, crc)},
  };
  const Bytes text_chunk = chunk("tEXt", text("Comment\0after the bad one"s));
  const Bytes later = itxt_data(25, 3);
  const Bytes idat = chunk("IDAT", filler(80, 5));
  for (const NoMatchCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = concat({start(), c.itxt, text_chunk, short_itxt(later, 3), idat, iend(),
                                text("trailer")});
    EXPECT_EQ(run(input), concat({start(), c.itxt, text_chunk, chunk("iTXt", later), idat, iend()}));
  }
}

// A length that is wrong and cannot be repaired is kept: the chunk goes out
// as declared, and parsing goes on at its declared end, inside the next
// chunk. Here the bytes from there read as the header of a chunk that runs
// to the end of input, so the output is the input.
TEST(LenmendNoMatch, UnrepairedLengthIsKept) {
  const Bytes data = itxt_data(60);
  const Bytes damaged = concat({prefix(data, 59), Bytes{static_cast<std::uint8_t>(data[59] ^ 1)}});
  const std::uint32_t crc = chunk_crc("iTXt", data);
  const std::vector<NoMatchCase> cases = {
      // Never shortened.
      {"too long", chunk_raw(62, "iTXt", data, crc)},
      {"short, with damaged data", chunk_raw(55, "iTXt", damaged, crc)},
  };
  for (const NoMatchCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = concat({start(), c.itxt, chunk("tEXt", text("k\0v"s)), iend(), text("trailer")});
    const std::size_t resume = start().size() + 12 + get_be32(c.itxt, 0);
    ASSERT_GT(get_be32(input, resume), input.size());
    EXPECT_EQ(run(input), input);
  }
}

// ---------------------------------------------------------------------------
// The limits of the buffer.

struct LongCase {
  const char *name;
  Bytes chunk;  // an iTXt chunk declared LIMIT bytes long or longer
};

// A large XMP packet: too long for the buffer, so copied through unchecked
// like any other chunk; the chunks after it are still handled.
TEST(LenmendLimits, DeclaredAtOrAboveTheLimitIsCopiedThrough) {
  const Bytes at_limit = itxt_data(LIMIT);
  const std::vector<LongCase> cases = {
      {"at the limit", chunk("iTXt", at_limit)},
      {"one above", chunk("iTXt", itxt_data(LIMIT + 1))},
      {"a megabyte", chunk("iTXt", itxt_data(1 << 20))},
      // Not checked: the CRC stays as it is.
      {"at the limit, bad CRC", chunk_raw(LIMIT, "iTXt", at_limit, chunk_crc("iTXt", at_limit) ^ 1U)},
  };
  const Bytes before = concat({start(), chunk("tEXt", text("a\0b"s))});
  const Bytes data = itxt_data(40, 2);
  for (const LongCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = run(concat({before, c.chunk, short_itxt(data, 3), iend(), text("trailer")}));
    EXPECT_TRUE(out == concat({before, c.chunk, chunk("iTXt", data), iend()}));
  }
}

TEST(LenmendLimits, DeclaredAtOrAboveTheLimitRunsToTheEndOfInput) {
  for (std::uint32_t declared : {LIMIT, 1000000U, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFFU}) {
    SCOPED_TRACE(declared);
    const Bytes input = concat({start(), header(declared, "iTXt"), filler(1000), iend()});
    EXPECT_EQ(run(input), input);
  }
}

TEST(LenmendLimits, DeclaredJustBelowTheLimitIsProcessed) {
  const Bytes data = itxt_data(LIMIT - 1);
  const Bytes png = concat({start(), chunk("iTXt", data), chunk("tEXt", text("x\0y"s)), iend()});
  EXPECT_EQ(run(concat({png, text("trailer")})), png);
}

// The search tries lengths up to LIMIT - 1. An iTXt declared 20 bytes long,
// with a wrong CRC, is followed by a private chunk and then by the CRC of
// the iTXt chunk grown over both, so the only match is at length `grown`.
TEST(LenmendLimits, SearchTriesLengthsBelowTheLimit) {
  for (std::uint32_t grown : {LIMIT - 1, LIMIT}) {
    SCOPED_TRACE(grown);
    const Bytes data = itxt_data(20);
    const Bytes declared = concat({data, be32(chunk_crc("iTXt", data) ^ 0x01000000U)});
    const Bytes taken = chunk("prVt", filler(grown - declared.size() - 12, 4));
    const Bytes whole = concat({declared, taken});
    ASSERT_EQ(whole.size(), grown);
    const std::uint32_t grown_crc = chunk_crc("iTXt", whole);
    const Bytes input =
        concat({start(), header(20, "iTXt"), whole, be32(grown_crc), iend(), text("trailer")});
    const Bytes out = run(input);
    if (grown < LIMIT) {
      EXPECT_TRUE(out == concat({start(), chunk("iTXt", whole), iend()}));
    } else {
      // Not found: the iTXt and the private chunk go out as read; the grown
      // CRC and IEND's length field then read as the header of a chunk of
      // type 0 and length `grown_crc`, which runs to the end of input.
      ASSERT_GT(grown_crc, 100U);
      EXPECT_TRUE(out == input);
    }
  }
}

// The search stops inside a chunk longer than the buffer; that chunk and
// the ones after it are parsed as usual.
TEST(LenmendLimits, SearchStopsAtTheLimitAndParsingGoesOn) {
  const Bytes data = itxt_data(30);
  const Bytes bad_crc = chunk_raw(30, "iTXt", data, chunk_crc("iTXt", data) ^ 0xFFU);
  const Bytes big = chunk("prVt", filler(LIMIT + 5000, 6));
  const Bytes later = itxt_data(100, 8);
  const Bytes out = run(concat({start(), bad_crc, big, short_itxt(later, 3), iend(), text("trailer")}));
  EXPECT_TRUE(out == concat({start(), bad_crc, big, chunk("iTXt", later), iend()}));
}

// Two failed searches in a row: the second chunk starts among the bytes the
// first search read, and its own search reads past them into the input.
TEST(LenmendLimits, FailedSearchInsideTheBytesOfAnother) {
  const Bytes a = itxt_data(50, 1), b = itxt_data(2000, 2);
  const Bytes bad_a = chunk_raw(50, "iTXt", a, chunk_crc("iTXt", a) ^ 2U);
  const Bytes bad_b = chunk_raw(2000, "iTXt", b, chunk_crc("iTXt", b) ^ 2U);
  const Bytes big = chunk("prVt", filler(LIMIT + 20000, 6));
  const Bytes later = itxt_data(100, 8);
  const Bytes input = concat({start(), bad_a, chunk("tEXt", text("k\0v"s)), bad_b, big,
                              short_itxt(later, 4), iend()});
  const Bytes expected = concat({start(), bad_a, chunk("tEXt", text("k\0v"s)), bad_b, big,
                                 chunk("iTXt", later), iend()});
  EXPECT_TRUE(run(input) == expected);
}

// ---------------------------------------------------------------------------
// Types are compared byte for byte.

TEST(LenmendTypes, ItxtCaseVariantsAreOtherChunks) {
  for (const std::string t : {"itxt", "ITXT", "iTXT", "ItXt", "iTxt", "itXt"}) {
    SCOPED_TRACE(t);
    const Bytes data = itxt_data(20);
    // Copied as declared: the header, 17 data bytes and 4 more; the 3 bytes
    // left over are a partial header, copied too. An iTXt would be repaired.
    const Bytes input = concat({start(), chunk_raw(17, t, data, chunk_crc(t, data))});
    EXPECT_EQ(run(input), input);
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
// Input that ends inside a chunk ends the output with exactly the bytes read.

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
  EXPECT_EQ(run(input), concat({text("NOTAPNG!"), ihdr(), chunk("iTXt", itxt_data(30)), iend()}));
}

TEST(LenmendEndOfInput, PartialHeaderIsCopied) {
  const std::vector<Bytes> headers = {header(13, "tEXt"), header(13, "iTXt"), header(0, "IEND"),
                                      header(LIMIT, "iTXt")};
  for (const Bytes &h : headers)
    for (std::size_t n = 1; n < 8; ++n) {
      SCOPED_TRACE(std::to_string(n) + " bytes of " + std::string(h.begin() + 4, h.end()));
      const Bytes after_signature = concat({signature(), prefix(h, n)});
      const Bytes after_ihdr = concat({start(), prefix(h, n)});
      EXPECT_EQ(run(after_signature), after_signature);
      EXPECT_EQ(run(after_ihdr), after_ihdr);
    }
}

struct CutCase {
  const char *name;
  Bytes tail;  // the last, cut-short chunk
};

TEST(LenmendEndOfInput, OtherChunkRunningPastTheEndIsCopiedToTheEnd) {
  const Bytes whole = chunk("tEXt", text("Comment\0cut short"s));
  const std::vector<CutCase> cases = {
      {"header only", header(100, "tEXt")},
      {"part of the data", concat({header(1000, "tEXt"), filler(100)})},
      {"length 2^32-1", concat({header(0xFFFFFFFFU, "zTXt"), filler(10)})},
      {"CRC cut", drop_last(whole, 2)},
      {"IEND cut", concat({header(5, "IEND"), filler(2)})},
      {"itxt (lower case) cut", concat({header(50, "itxt"), filler(20)})},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = concat({start(), c.tail});
    EXPECT_EQ(run(input), input);
  }
}

// No padding and no raised length, however the iTXt chunk is cut. A chunk
// of 0xAA bytes fills the buffer first, so stale bytes would show.
TEST(LenmendEndOfInput, ItxtCutShortIsCopiedAsRead) {
  const Bytes stale = chunk("iTXt", bytes_of(2000, 0xAA));
  const Bytes data = itxt_data(10);
  const Bytes crc = be32(chunk_crc("iTXt", data));

  // A CRC whose two low bytes are zero: a cut after its first two bytes
  // would match if the missing bytes were taken as zeros.
  Bytes zero_tail = itxt_data(16);
  for (std::uint32_t counter = 0; (chunk_crc("iTXt", zero_tail) & 0xFFFFU) != 0; ++counter) {
    ASSERT_LT(counter, 0x01000000U);
    const Bytes c = be32(counter);
    std::copy(c.begin(), c.end(), zero_tail.end() - 4);
  }

  const std::vector<CutCase> cases = {
      {"header only", header(4, "iTXt")},
      {"half the data", concat({header(10, "iTXt"), prefix(data, 5)})},
      {"no CRC", concat({header(10, "iTXt"), data})},
      {"two CRC bytes", concat({header(10, "iTXt"), data, prefix(crc, 2)})},
      {"three CRC bytes", concat({header(10, "iTXt"), data, prefix(crc, 3)})},
      {"short length, CRC cut", concat({header(7, "iTXt"), data, prefix(crc, 2)})},
      {"missing CRC bytes would be zeros", drop_last(chunk("iTXt", zero_tail), 2)},
      // A whole chunk with a bad CRC: the search runs into the end of input.
      {"bad CRC, then part of a header",
       concat({chunk_raw(10, "iTXt", data, chunk_crc("iTXt", data) ^ 1U), prefix(header(9, "tEXt"), 6)})},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = concat({start(), stale, c.tail});
    EXPECT_EQ(run(input), input);
  }
}

// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// The rule, written plainly: every search tried length by length from the
// declared one. Random streams of every kind of chunk, where searches start
// inside the bytes of failed ones, give the same bytes as this.

Bytes model(const Bytes &in) {
  Bytes out(in.begin(), in.begin() + static_cast<long>(std::min<std::size_t>(8, in.size())));
  std::size_t at = 8;
  while (at < in.size()) {
    if (at + 8 > in.size()) return concat({out, Bytes(in.begin() + static_cast<long>(at), in.end())});
    const std::uint64_t length = get_be32(in, at);
    const std::string type(in.begin() + static_cast<long>(at) + 4, in.begin() + static_cast<long>(at) + 8);
    std::uint64_t end = at + 12 + length;
    bool repaired = false;
    if (type == "iTXt" && length < LIMIT && end <= in.size()) {
      auto crc = static_cast<std::uint32_t>(crc32(0, in.data() + at + 4, static_cast<uInt>(length + 4)));
      for (std::uint64_t c = length; c < LIMIT && at + 12 + c <= in.size(); ++c) {
        if (crc == get_be32(in, at + 8 + c)) {
          const Bytes field = be32(static_cast<std::uint32_t>(c));
          out.insert(out.end(), field.begin(), field.end());
          out.insert(out.end(), in.begin() + static_cast<long>(at) + 4, in.begin() + static_cast<long>(at + 12 + c));
          at += 12 + c;
          repaired = true;
          break;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, in.data() + at + 8 + c, 1));
      }
      if (repaired) continue;
    }
    if (end > in.size()) return concat({out, Bytes(in.begin() + static_cast<long>(at), in.end())});
    out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(end));
    if (type == "IEND") return out;
    at = end;
  }
  return out;
}

TEST(LenmendModel, RandomStreamsFollowTheRule) {
  std::uint32_t x = 2024;
  auto random = [&x](std::uint32_t n) {
    x = x * 1103515245U + 12345U;
    return (x >> 8) % n;
  };
  int repaired = 0, unrepaired = 0;
  for (int stream = 0; stream < 300; ++stream) {
    Bytes input = start();
    const std::uint32_t chunks = 1 + random(12);
    for (std::uint32_t i = 0; i < chunks; ++i) {
      const Bytes data = itxt_data(random(3) == 0 ? random(4) : random(300), x);
      const std::uint32_t crc = chunk_crc("iTXt", data);
      const auto size = static_cast<std::uint32_t>(data.size());
      switch (random(7)) {
        case 0: input = concat({input, chunk("iTXt", data)}); break;
        case 1: input = concat({input, short_itxt(data, std::min(size, 1 + random(40)))}); break;
        case 2: input = concat({input, chunk_raw(size, "iTXt", data, crc ^ (1U + random(255)))}); break;
        case 3: input = concat({input, chunk_raw(size + 1 + random(30), "iTXt", data, crc)}); break;
        case 4: input = concat({input, chunk("tEXt", data)}); break;
        case 5: input = concat({input, header(0, "iTXt"), be32(chunk_crc("iTXt", {}) ^ 1U)}); break;
        default: input = concat({input, chunk("prVt", filler(random(100), x))}); break;
      }
    }
    if (random(2) == 0) input = concat({input, iend(), filler(random(20), x)});
    else input = prefix(input, input.size() - random(30));
    const Bytes expected = model(input);
    SCOPED_TRACE("stream " + std::to_string(stream));
    ASSERT_TRUE(run(input) == expected);
    if (expected != input) ++repaired;
    else ++unrepaired;
  }
  // Both kinds of outcome occur often.
  EXPECT_GT(repaired, 50);
  EXPECT_GT(unrepaired, 50);
}

// A megabyte of empty iTXt chunks with a bad CRC: every search fails at the
// end of input, and each starts inside the bytes of the one before. Tried
// length by length that is 500000 CRC steps per chunk, minutes in all.
TEST(LenmendModel, StormOfBadCrcHeadersIsCopied) {
  const Bytes one = concat({header(0, "iTXt"), be32(chunk_crc("iTXt", {}) ^ 1U)});
  Bytes storm;
  while (storm.size() < (1U << 20)) storm.insert(storm.end(), one.begin(), one.end());
  // The stream after every header is the same, so one search tells them
  // all: none may match by chance.
  auto crc = static_cast<std::uint32_t>(crc32(0, storm.data() + 4, 4));
  for (std::size_t c = 0; c < LIMIT && 12 + c <= storm.size(); ++c) {
    ASSERT_NE(crc, get_be32(storm, 8 + c)) << "a chance match at length " << c;
    crc = static_cast<std::uint32_t>(crc32(crc, storm.data() + 8 + c, 1));
  }
  const Bytes input = concat({start(), storm});
  EXPECT_TRUE(run(input) == input);
}

} // namespace
