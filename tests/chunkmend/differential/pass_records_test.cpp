// The block inflate pass against the one-byte reference pass, record by
// record: the same result, return code, message, counts, header bytes and
// verdict fields on every stream, and at a stream end the same findings,
// cut and input position.
#include <gtest/gtest.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "io/file.h"
#include "run/global.h"
#include "chunkmend/report/capture.h"
#include "support/png_builder.h"
#include "chunkmend/zcheck/zstream.h"
#include "zcheck/back_check.h"
#include "zcheck/block_pass.h"
#include "zcheck/inflate_pass.h"
#include "zcheck/stream_check.h"

namespace {

using namespace chunkmend;
using fixture::Bytes;

struct PassResult {
  int rc = 0;
  struct zcheck z;       // copied before zcheck_end scrubs it
  std::string msg;
  long position = 0;   // of the input after the pass
};

// One pass over a stream laid out as pieces: `offset` bytes before the
// stream, then the data split at `sizes` (the rest in a last piece), with 12
// bytes of chunk framing between pieces, as IDAT data lies in a file.
// Kept free of objects with destructors: a stop would jump out of it.
// `run` (optional) supplies the run's verbose level and self-check verdict.
int run_one(const Bytes *data, std::uint32_t offset, const std::vector<std::uint32_t> *sizes, int window_bits,
            bool fast, PassResult *out, const struct global *run = nullptr) {
  static struct global g;
  static struct file f;
  static std::uint32_t lengths[64];
  // The blocks the last pass gave back to the run's cache: the record is
  // cleared below, so they would be lost.
  block_cache_end(&g.blocks);
  std::memset(&g, 0, sizeof g);
  std::memset(&f, 0, sizeof f);
  if (run != nullptr) {
    g.settings.verbose = run->settings.verbose;
    g.back_check = run->back_check;
  }
  g.settings.quiet = 2;
  g.literal_passes = fast ? 0U : 1U;
  f.global = &g;
  f.file_name = "stream";
  f.in = tmpfile();
  if (f.in == nullptr) return -100;
  std::uint32_t count = 0, at = 0;
  for (std::uint32_t size : *sizes) {
    const std::uint32_t n = std::min<std::uint32_t>(size + (count == 0 ? offset : 0), static_cast<std::uint32_t>(data->size()) - at);
    lengths[count++] = n;
    at += n;
  }
  lengths[count++] = static_cast<std::uint32_t>(data->size()) - at;
  at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) std::fwrite("CRC.LENGTYPE", 1, 12, f.in);
    std::fwrite(data->data() + at, 1, lengths[i], f.in);
    at += lengths[i];
  }
  std::fseek(f.in, offset, SEEK_SET);
  const struct stream_place stream = {CHUNK_zTXt, lengths, count, offset, 0};
  if (setjmp(f.jmpbuf) != 0) {
    std::fclose(f.in);
    return -101;
  }
  struct zcheck z;
  if (!zcheck_init(&z, &f, &stream, window_bits)) return -102;
  out->rc = zcheck_run(&z);
  out->position = std::ftell(f.in);
  out->z = z;
  out->msg = z.z.msg == nullptr ? "(none)" : z.z.msg;
  zcheck_end(&z);
  std::fclose(f.in);
  return 0;
}

std::string describe(const struct zcheck &z) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "state %d rc %d file_bits %d ok_bits %d window %d cksum %d extra %u hdr %02x%02x",
                z.state, z.rc, z.file_bits, z.ok_bits, z.window_bits, z.cksum, z.extra_bytes, z.header[0],
                z.header[1]);
  return buf;
}

Bytes counts(const udigit *d, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) {
    b.push_back(static_cast<std::uint8_t>(d[i]));
    b.push_back(static_cast<std::uint8_t>(d[i] >> 8));
  }
  return b;
}

void expect_same(const Bytes &data, std::uint32_t offset, int window_bits, const std::string &name,
                 const std::vector<std::uint32_t> &sizes = {}) {
  SCOPED_TRACE(name + ", window " + std::to_string(window_bits) + ", " + std::to_string(sizes.size() + 1) + " pieces");
  PassResult literal, fast;
  ASSERT_EQ(run_one(&data, offset, &sizes, window_bits, false, &literal), 0);
  ASSERT_EQ(run_one(&data, offset, &sizes, window_bits, true, &fast), 0);
  EXPECT_EQ(literal.rc, fast.rc);
  EXPECT_EQ(describe(literal.z), describe(fast.z));
  EXPECT_EQ(literal.msg, fast.msg);
  EXPECT_EQ(counts(literal.z.compressed_bytes, literal.z.compressed_digits),
            counts(fast.z.compressed_bytes, fast.z.compressed_digits));
  EXPECT_EQ(counts(literal.z.uncompressed_bytes, literal.z.uncompressed_digits),
            counts(fast.z.uncompressed_bytes, fast.z.uncompressed_digits));
  if (literal.rc != ZLIB_STREAM_END) return;
  const struct zcheck_findings &lf = literal.z.found, &ff = fast.z.found;
  EXPECT_EQ(counts(lf.uncompressed_bytes, lf.uncompressed_digits),
            counts(ff.uncompressed_bytes, ff.uncompressed_digits));
  EXPECT_EQ(counts(lf.compressed_bytes, lf.compressed_digits),
            counts(ff.compressed_bytes, ff.compressed_digits));
  EXPECT_EQ(lf.rewrite_offset, ff.rewrite_offset);
  EXPECT_EQ(lf.rewrite_length, ff.rewrite_length);
  EXPECT_EQ(lf.rewrite_buffer[0], ff.rewrite_buffer[0]);
  EXPECT_EQ(lf.rewrite_buffer[1], ff.rewrite_buffer[1]);
  EXPECT_EQ(literal.z.count, fast.z.count);
  EXPECT_EQ(literal.z.last_length, fast.z.last_length);
  EXPECT_EQ(literal.position, fast.position);
}

// Random bytes with copies of earlier stretches at chosen distances: the
// window a stream of it needs is known, and windows below it fail late.
Bytes with_repeats(std::size_t size, std::size_t distance, std::uint32_t seed) {
  Bytes raw = fixture::image_data(static_cast<std::uint32_t>(size), 1, 8, 0, 0, seed);
  raw.resize(size);
  for (std::size_t at = distance; at + 64 < size; at += distance + 977)
    for (std::size_t i = 0; i < 64; ++i) raw[at + i] = raw[at - distance + i];
  return raw;
}

const int kWindows[] = {0, 8, 9, 10, 11, 12, 13, 14, 15};
// Pieces as IDAT chunks come: one byte, empty ones, a header split in two.
const std::vector<std::uint32_t> kSplit = {1, 0, 1, 0, 0, 700, 3, 9000, 0, 17};

TEST(PassRecords, EveryWindowAndLevel) {
  for (int bits = 8; bits <= 15; ++bits) {
    Bytes raw = with_repeats(70000, (std::size_t{1} << bits) - 3, static_cast<std::uint32_t>(bits));
    for (int level = 0; level <= 9; ++level) {
      Bytes z = fixture::zlib_compress(raw, level, bits);
      for (int w : kWindows) expect_same(z, 0, w, "bits " + std::to_string(bits) + " level " + std::to_string(level));
      if (level == 6)
        for (int w : kWindows) expect_same(z, 0, w, "bits " + std::to_string(bits) + " in pieces", kSplit);
    }
  }
}

TEST(PassRecords, DamagedStreams) {
  Bytes raw = with_repeats(50000, 3000, 9);
  Bytes good = fixture::zlib_compress(raw, 9, 12);
  struct Case {
    std::string name;
    Bytes data;
    std::uint32_t offset;
  };
  std::vector<Case> cases;
  {
    Bytes z = good;
    fixture::set_window(z, 9);
    cases.push_back({"declares too small a window", z, 0});
  }
  {
    Bytes z = good;
    z[1] ^= 1;
    cases.push_back({"wrong check value", z, 0});
  }
  cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), 0});
  cases.push_back({"trailer cut", Bytes(good.begin(), good.end() - 2), 0});
  for (std::size_t at : {std::size_t{20}, good.size() / 3, good.size() - 3}) {
    Bytes z = good;
    z[at] ^= 0x5A;
    cases.push_back({"corrupted byte at " + std::to_string(at), z, 0});
  }
  {
    Bytes z = good;
    z.insert(z.end(), {1, 2, 3, 4, 5});
    cases.push_back({"extra bytes after the end", z, 0});
  }
  {
    Bytes z = fixture::concat({fixture::text("keyword"), Bytes{0, 0}, good});
    cases.push_back({"after a header", z, 9});
  }
  {
    Bytes z = fixture::zlib_compress(raw, 0, 15);
    cases.push_back({"stored blocks", z, 0});
  }
  {
    // A preset dictionary: FDICT set, so inflate asks for it.
    Bytes z = good;
    z[1] = static_cast<std::uint8_t>((z[1] & 0xC0) | 0x20);
    fixture::fix_fcheck(z);
    cases.push_back({"preset dictionary", z, 0});
  }
  for (const Case &c : cases)
    for (int w : kWindows) {
      expect_same(c.data, c.offset, w, c.name);
      expect_same(c.data, c.offset, w, c.name, kSplit);
    }
}

// The streams that tell an exact distance check from a looser one, as
// whole zlib streams declaring their window; every window tried on each.
TEST(PassRecords, SeparatingFixtures) {
  for (std::size_t i = 0; i < back_fixture_count; ++i) {
    const back_fixture &f = back_fixtures[i];
    Bytes z = {static_cast<std::uint8_t>(0x08 | ((f.window_bits - 8) << 4)), 0};
    fixture::fix_fcheck(z);
    Bytes body(BACK_FIXTURE_MAX);
    body.resize(back_fixture_bytes(&f, body.data()));
    z.insert(z.end(), body.begin(), body.end());
    for (int w : kWindows) {
      expect_same(z, 0, w, "fixture " + std::to_string(i));
      expect_same(z, 0, w, "fixture " + std::to_string(i), {1, 1, 2, 0, 100});
    }
  }
}

// Long streams at every window below 15 bits, damaged, truncated and
// extended, the first too-far distance early, late and never.
TEST(PassRecords, SmallWindowsLongStreams) {
  for (int bits = 8; bits <= 14; ++bits) {
    const std::size_t window = std::size_t{1} << bits;
    Bytes raw = with_repeats(8 * window + 5000, window + 7, static_cast<std::uint32_t>(bits) + 40);
    Bytes good = fixture::zlib_compress(raw, 6, 15);
    std::vector<std::pair<std::string, Bytes>> cases = {{"whole", good}};
    for (std::size_t cut : {good.size() / 4, good.size() - 3})
      cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + static_cast<long>(cut))});
    for (std::size_t at : {good.size() / 5, good.size() - 2}) {
      Bytes bad = good;
      bad[at] ^= 0x21;
      cases.push_back({"damaged at " + std::to_string(at), bad});
    }
    cases.push_back({"extended", fixture::concat({good, Bytes{7, 7, 7}})});
    cases.push_back({"made for the window", fixture::zlib_compress(raw, 9, std::max(bits, 9))});
    for (const auto &[name, z] : cases)
      for (int w : {bits, bits + 1, 15}) {
        expect_same(z, 0, w, name);
        expect_same(z, 0, w, name, kSplit);
      }
  }
}

// The self-check fed one wrong expectation distrusts the block pass for the
// rest of the run: every later pass, at any window, goes one byte at a time,
// with the same results, and -v says so.
TEST(PassRecords, FailedSelfCheckMakesEveryPassOneByte) {
  struct global run;
  std::memset(&run, 0, sizeof run);
  run.settings.verbose = 1;
  std::vector<back_fixture> wrong(back_fixtures, back_fixtures + back_fixture_count);
  ++wrong[1].consumed;
  {
    fixture::Capture err(stderr);
    EXPECT_EQ(zcheck_trust_blocks(&run, wrong.data(), wrong.size()), 0);
    EXPECT_EQ(zcheck_trust_blocks(&run, back_fixtures, back_fixture_count), 0) << "the verdict holds for the run";
    EXPECT_EQ(err.text(), " PASS self-check failed: one byte at a time from here on\n");
  }
  EXPECT_EQ(run.back_check, BACK_DISTRUSTED);

  Bytes z = fixture::zlib_compress(with_repeats(20000, 700, 3), 6, 15);
  for (int w : {9, 15}) {
    PassResult distrusted, literal;
    std::string trace;
    {
      fixture::Capture err(stderr);
      ASSERT_EQ(run_one(&z, 0, &kSplit, w, true, &distrusted, &run), 0);
      trace = err.text();
    }
    EXPECT_EQ(trace, " PASS zTXt " + std::to_string(w) + " one-byte\n");
    ASSERT_EQ(run_one(&z, 0, &kSplit, w, false, &literal), 0);
    EXPECT_EQ(distrusted.rc, literal.rc);
    EXPECT_EQ(describe(distrusted.z), describe(literal.z));
  }

  struct global fresh;
  std::memset(&fresh, 0, sizeof fresh);
  fresh.settings.verbose = 1;
  fixture::Capture err(stderr);
  EXPECT_EQ(zcheck_trust_blocks(&fresh, back_fixtures, back_fixture_count), 1);
  EXPECT_EQ(fresh.back_check, BACK_TRUSTED);
  EXPECT_EQ(err.text(), "");
}

// Zeros with one match a little beyond the window, the window part full
// when it comes and more data after it: a decoder that copies from the wrong
// place still produces the right bytes, so only the distance check itself
// can tell this stream fails.
TEST(PassRecords, RepeatingDataBeyondTheWindow) {
  for (int bits = 9; bits <= 14; ++bits) {
    const std::size_t window = std::size_t{1} << bits;
    const Bytes zeros(2 * window + 100 + 258 + 500, 0);
    std::vector<zfix::Token> tokens;
    zfix::add_literals(tokens, zeros, 0, 2 * window + 100);
    tokens.push_back(zfix::Token{0, 258, static_cast<std::uint16_t>(window + 60)});
    zfix::add_literals(tokens, zeros, 0, 500);
    const Bytes z = zfix::zlib_wrap(zfix::deflate_fixed(tokens), zeros, bits);
    for (int w : {bits, bits + 1}) {
      expect_same(z, 0, w, "zeros, match " + std::to_string(window + 60) + " back");
      expect_same(z, 0, w, "zeros, match " + std::to_string(window + 60) + " back", kSplit);
    }
  }
}

// The scan decoder's own cases, valid and invalid, at every window and in
// pieces: a pass it answers gives the reference's result and counts, and
// one it cannot answer goes on to the exact passes.
TEST(PassRecords, ScanDecoderCases) {
  for (const zfix::DecoderCase &c : zfix::decoder_cases())
    for (int w : kWindows) {
      expect_same(c.stream, 0, w, c.name);
      expect_same(c.stream, 0, w, c.name, {1, 0, 3, 1, 40});
    }
}

// Every zlib strategy at a few levels and windows, long enough that the
// smaller windows fail late.
TEST(PassRecords, ScanEveryStrategy) {
  const Bytes raw = with_repeats(40000, 1000, 5);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
    for (int level : {1, 9})
      for (int bits : {9, 12, 15}) {
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, level, Z_DEFLATED, bits, 8, strategy), Z_OK);
        Bytes z(deflateBound(&s, raw.size()));
        s.next_in = const_cast<Bytef *>(raw.data());
        s.avail_in = static_cast<uInt>(raw.size());
        s.next_out = z.data();
        s.avail_out = static_cast<uInt>(z.size());
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        z.resize(s.total_out);
        deflateEnd(&s);
        const std::string name =
            "strategy " + std::to_string(strategy) + " level " + std::to_string(level) + " bits " + std::to_string(bits);
        for (int w : {8, 9, 10, 11, 14}) expect_same(z, 0, w, name, kSplit);
      }
}

} // namespace
