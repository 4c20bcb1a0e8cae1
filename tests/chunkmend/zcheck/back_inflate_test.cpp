// The inflateBack decoder against zlib's inflate() fed one byte in and one
// byte out per call (zfix::zlib_trace): the same verdict, message, consumed
// and produced counts at every window below 15 bits, on long, damaged,
// truncated and extended streams, however the input is split.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zcheck/back_inflate.h"
#include "zstream.h"

namespace {

using chunkmend::back_inflate;
using chunkmend::back_input;
using chunkmend::back_outcome;
using fixture::Bytes;
using zfix::Token;

// Hands the data over in pieces of the given sizes, cycling.
struct Pieces {
  const Bytes *data;
  std::size_t at;
  std::vector<std::uint32_t> sizes;
  std::size_t next;
  std::uint64_t handed;
};

std::uint32_t more(void *desc, const std::uint8_t **bytes) {
  auto *p = static_cast<Pieces *>(desc);
  if (p->at >= p->data->size()) return 0;
  std::uint32_t n = p->sizes[p->next++ % p->sizes.size()];
  n = static_cast<std::uint32_t>(std::min<std::size_t>(n, p->data->size() - p->at));
  *bytes = p->data->data() + p->at;
  p->at += n;
  p->handed += n;
  return n;
}

struct Verdict {
  std::string kind; // "end", "more input" or the error message
  unsigned long consumed;
  unsigned long produced;
  bool operator==(const Verdict &o) const {
    return kind == o.kind && consumed == o.consumed && produced == o.produced;
  }
};

std::ostream &operator<<(std::ostream &os, const Verdict &v) {
  return os << v.kind << ", consumed " << v.consumed << ", produced " << v.produced;
}

Verdict reference(const Bytes &zstream) {
  zfix::Trace t = zfix::zlib_trace(zstream);
  std::string kind = t.rc == Z_STREAM_END ? "end" : t.rc == Z_DATA_ERROR ? t.msg : "more input";
  return {kind, t.consumed, t.produced};
}

// `zstream` must carry a valid header; the decoder starts after it.
Verdict back(const Bytes &zstream, int bits, const std::vector<std::uint32_t> &sizes) {
  Pieces p{&zstream, 2, sizes, 0, 0};
  back_input in{more, &p};
  back_outcome o;
  int rc = back_inflate(bits, &in, &o);
  EXPECT_EQ(rc, o.rc);
  std::string kind = rc == Z_STREAM_END ? "end" : rc == Z_DATA_ERROR ? std::string(o.msg) : "more input";
  if (rc != Z_STREAM_END && rc != Z_DATA_ERROR) {
    EXPECT_EQ(rc, Z_BUF_ERROR);
  }
  return {kind, 2 + static_cast<unsigned long>(p.handed - o.unused), static_cast<unsigned long>(o.produced)};
}

const std::vector<std::vector<std::uint32_t>> kSplits = {{1 << 20}, {1}, {3, 7, 64, 1, 4096}};

void expect_exact(const Bytes &zstream, int bits, const std::string &name) {
  SCOPED_TRACE(name + ", window " + std::to_string(bits));
  Bytes s = zfix::with_window(zstream, bits);
  const Verdict want = reference(s);
  for (const auto &split : kSplits) {
    EXPECT_EQ(back(s, bits, split), want) << "split of " << split.size();
  }
}

// Random bytes with 64-byte copies from `distance` back, repeated.
Bytes with_repeats(std::size_t size, std::size_t distance, std::uint32_t seed) {
  Bytes raw = fixture::image_data(static_cast<std::uint32_t>(size), 1, 8, 0, 0, seed);
  raw.resize(size);
  for (std::size_t at = distance; at + 64 < size; at += distance + 977)
    for (std::size_t i = 0; i < 64; ++i) raw[at + i] = raw[at - distance + i];
  return raw;
}

// `literals` random bytes, then one match of `length` from `distance` back.
Bytes one_match(std::size_t literals, std::uint16_t length, std::uint16_t distance, int bits) {
  Bytes raw = with_repeats(literals, literals + 1, static_cast<std::uint32_t>(literals));
  std::vector<Token> tokens;
  zfix::add_literals(tokens, raw, 0, raw.size());
  tokens.push_back(Token{0, length, distance});
  // A match reaching before the first byte decodes to nothing; its trailer never matters.
  for (std::size_t i = 0; i < length && distance <= raw.size(); ++i) raw.push_back(raw[raw.size() - distance]);
  return zfix::zlib_wrap(zfix::deflate_fixed(tokens), raw, bits);
}

// The streams that tell a looser distance check from the exact one.
TEST(BackInflate, SeparatingStreams) {
  for (int bits = 8; bits <= 14; ++bits) {
    const std::size_t window = std::size_t{1} << bits;
    const auto w = static_cast<std::uint16_t>(window);
    expect_exact(one_match(1, 3, 2, bits), bits, "match before the first byte");
    expect_exact(one_match(window + 300, 10, static_cast<std::uint16_t>(w + 1), bits), bits,
                 "one step larger window");
    for (std::size_t past : {0U, 1U, 2U, 5U, 258U})
      expect_exact(one_match(window + past, 3, static_cast<std::uint16_t>(w + 1), bits), bits,
                   "first far distance " + std::to_string(past) + " past the window");
    expect_exact(one_match(window + 40, 258, w, bits), bits, "exactly the window");
  }
}

TEST(BackInflate, LongDamagedTruncatedAndExtended) {
  for (int bits = 8; bits <= 14; ++bits) {
    const std::size_t window = std::size_t{1} << bits;
    std::vector<std::pair<std::string, Bytes>> streams;
    for (std::size_t distance : {window - 3, window + 5}) {
      Bytes raw = with_repeats(std::max<std::size_t>(6 * window, 20000), distance, static_cast<std::uint32_t>(bits));
      for (int level : {1, 9})
        streams.push_back({"distance " + std::to_string(distance) + " level " + std::to_string(level),
                           fixture::zlib_compress(raw, level, 15)});
      streams.push_back({"made for the window", fixture::zlib_compress(raw, 6, std::max(bits, 9))});
    }
    for (const auto &[name, good] : streams) {
      expect_exact(good, bits, name);
      for (std::size_t cut : {std::size_t{3}, good.size() / 3, good.size() - 5, good.size() - 1})
        expect_exact(Bytes(good.begin(), good.begin() + static_cast<long>(cut)), bits,
                     name + " cut at " + std::to_string(cut));
      for (std::size_t at : {std::size_t{2}, std::size_t{9}, good.size() / 2, good.size() - 6, good.size() - 2}) {
        Bytes bad = good;
        bad[at] ^= 0x5A;
        expect_exact(bad, bits, name + " damaged at " + std::to_string(at));
      }
      Bytes longer = good;
      longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7});
      expect_exact(longer, bits, name + " with bytes after the end");
    }
  }
}

TEST(BackInflate, StoredBlocksAndEmptyStream) {
  for (int bits : {8, 11, 14}) {
    expect_exact(zfix::zlib_stored(with_repeats(3000, 300, 3)), bits, "stored block");
    expect_exact(fixture::zlib_compress(Bytes{}, 6, 15), bits, "empty");
  }
}

} // namespace
