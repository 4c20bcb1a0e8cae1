// The block inflate pass against the one-byte reference pass, record by
// record: wherever either reaches the stream end both must, with the same
// counts, header bytes, verdict fields and findings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/file.h"
#include "settings/global.h"
#include "support/png_builder.h"
#include "zcheck/inflate_pass.h"
#include "zcheck/zlib_record.h"

namespace {

using namespace chunkmend;
using fixture::Bytes;

struct PassResult {
  int rc = 0;
  struct zlib z;       // copied before zlib_end scrubs it
};

// One pass over `data` (the chunk's data: `offset` bytes before the stream).
// Kept free of objects with destructors: a stop would jump out of it.
int run_one(const Bytes *data, std::uint32_t offset, int window_bits, bool fast, PassResult *out) {
  static struct global g;
  static struct file f;
  static std::uint32_t length;
  std::memset(&g, 0, sizeof g);
  std::memset(&f, 0, sizeof f);
  g.quiet = 2;
  f.global = &g;
  f.file_name = "stream";
  f.file = tmpfile();
  if (f.file == nullptr) return -100;
  std::fwrite(data->data(), 1, data->size(), f.file);
  std::fseek(f.file, offset, SEEK_SET);
  length = static_cast<std::uint32_t>(data->size());
  const struct zlib_stream stream = {CHUNK_zTXt, &length, 1, offset};
  if (setjmp(f.jmpbuf) != 0) {
    std::fclose(f.file);
    return -101;
  }
  struct zlib z;
  if (!zlib_init(&z, &f, &stream, window_bits)) return -102;
  out->rc = fast ? zlib_advance_fast(&z, length - offset) : zlib_advance(&z, length - offset);
  out->z = z;
  zlib_end(&z);
  std::fclose(f.file);
  return 0;
}

std::string describe(const struct zlib &z) {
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

void expect_same(const Bytes &data, std::uint32_t offset, int window_bits, const std::string &name) {
  SCOPED_TRACE(name + " window " + std::to_string(window_bits));
  PassResult literal, fast;
  ASSERT_EQ(run_one(&data, offset, window_bits, false, &literal), 0);
  ASSERT_EQ(run_one(&data, offset, window_bits, true, &fast), 0);
  ASSERT_EQ(literal.rc == ZLIB_STREAM_END, fast.rc == ZLIB_STREAM_END)
      << "literal " << describe(literal.z) << "\nfast    " << describe(fast.z);
  if (literal.rc != ZLIB_STREAM_END) {
    // Failures are repeated the literal way by zlib_run; only the verdict kind matters here.
    EXPECT_EQ(literal.rc == ZLIB_TOO_FAR_BACK, fast.rc == ZLIB_TOO_FAR_BACK);
    return;
  }
  EXPECT_EQ(describe(literal.z), describe(fast.z));
  EXPECT_EQ(counts(literal.z.compressed_bytes, literal.z.compressed_digits),
            counts(fast.z.compressed_bytes, fast.z.compressed_digits));
  EXPECT_EQ(counts(literal.z.uncompressed_bytes, literal.z.uncompressed_digits),
            counts(fast.z.uncompressed_bytes, fast.z.uncompressed_digits));
  const struct zlib_findings &lf = literal.z.found, &ff = fast.z.found;
  EXPECT_EQ(counts(lf.uncompressed_bytes, lf.uncompressed_digits),
            counts(ff.uncompressed_bytes, ff.uncompressed_digits));
  EXPECT_EQ(counts(lf.compressed_bytes, lf.compressed_digits),
            counts(ff.compressed_bytes, ff.compressed_digits));
  EXPECT_EQ(lf.rewrite_offset, ff.rewrite_offset);
  EXPECT_EQ(lf.rewrite_length, ff.rewrite_length);
  EXPECT_EQ(lf.rewrite_buffer[0], ff.rewrite_buffer[0]);
  EXPECT_EQ(lf.rewrite_buffer[1], ff.rewrite_buffer[1]);
  EXPECT_EQ(literal.z.last_length, fast.z.last_length);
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

TEST(PassRecords, EveryWindowAndLevel) {
  for (int bits = 8; bits <= 15; ++bits) {
    Bytes raw = with_repeats(70000, (std::size_t{1} << bits) - 3, static_cast<std::uint32_t>(bits));
    for (int level = 0; level <= 9; ++level) {
      Bytes z = fixture::zlib_compress(raw, level, bits);
      for (int w : kWindows) expect_same(z, 0, w, "bits " + std::to_string(bits) + " level " + std::to_string(level));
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
    for (int w : kWindows) expect_same(c.data, c.offset, w, c.name);
}

} // namespace
