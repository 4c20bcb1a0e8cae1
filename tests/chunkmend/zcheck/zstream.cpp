/*
 * Builds zlib streams bit by bit, so that a test can hold exactly the block, code set or distance
 * it needs, and asks zlib what it makes of them. Tokens, either literals or length and distance
 * pairs, become a deflate body, which is then wrapped in a header and an Adler-32 trailer. Body,
 * declared window and checksummed bytes are given separately, so each can contradict the others on
 * purpose. Tracing a stream through zlib yields the counts and message that the line builders turn
 * into expected output, while the last helpers run the program on a PNG and take its result apart.
 */
#include "zstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zfix {

namespace {

// Deflate writes its fields least significant bit first and its Huffman
// codes most significant bit first (RFC 1951, 3.1.1).
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1U);
  }
  void code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1U);
  }
  // Pads the last byte with zero bits; a stream ending on a byte boundary gets no extra byte. The
  // bytes stay in out_, so one writer serves one stream.
  Bytes finish() {
    if (used_ != 0) out_.push_back(acc_);
    acc_ = 0;
    used_ = 0;
    return out_;
  }

 private:
  // Fills acc_ from bit 0 upwards and moves it to out_ at the eighth bit, so used_ stays within 0
  // to 7 between calls.
  void bit(std::uint32_t b) {
    acc_ = static_cast<std::uint8_t>(acc_ | (b << used_));
    if (++used_ == 8) {
      out_.push_back(acc_);
      acc_ = 0;
      used_ = 0;
    }
  }
  Bytes out_;
  std::uint8_t acc_ = 0;
  int used_ = 0;
};

// The fixed literal/length code (RFC 1951, 3.2.6).
void symbol(BitWriter &w, unsigned v) {
  // The four ranges use 8, 9, 7 and 8 bits. Literal 'a' (97) becomes 0x30 + 97 = 0x91 in 8 bits,
  // and end of block (256) becomes seven zero bits.
  if (v < 144)
    w.code(0x30 + v, 8);
  else if (v < 256)
    w.code(0x190 + (v - 144), 9);
  else if (v < 280)
    w.code(v - 256, 7);
  else
    w.code(0xC0 + (v - 280), 8);
}

// Entry l belongs to symbol 257 + l. Length 258 has its own last entry without extra bits,
// although 227 plus five extra bits would reach it too; scanning from the top picks the last
// entry.
const unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The index is the distance code itself. The last base with its 13 extra bits reaches 24577 + 8191
// = 32768, the longest distance deflate has.
const unsigned kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

} // namespace

// Writes all tokens as one final block. A distance is not compared with the output so far, which
// lets a test reach back before the first byte.
Bytes deflate_fixed(const std::vector<Token> &tokens) {
  BitWriter w;
  w.bits(1, 1); // BFINAL
  w.bits(1, 2); // BTYPE 01: fixed codes
  for (const Token &t : tokens) {
    if (t.length == 0) {
      symbol(w, t.literal);
      continue;
    }
    // The lower bound on the length also makes the scan below stop, since the first base is 3.
    if (t.length < 3 || t.length > 258 || t.distance > 32768)
      throw std::invalid_argument("deflate_fixed: bad reference");
    // Finds the largest base not above the length. Length 20 stops at entry 12 (base 19), giving
    // symbol 269 and the extra value 1 in two bits.
    int l = 28;
    while (kLengthBase[l] > t.length) --l;
    symbol(w, 257U + static_cast<unsigned>(l));
    w.bits(t.length - kLengthBase[l], kLengthExtra[l]);
    // Distance 0 stands for a deliberately bad reference: code 30 is reserved in deflate, so no
    // extra bits follow it.
    if (t.distance == 0) {
      w.code(30, 5);
      continue;
    }
    // Distance 320 stops at code 16 (base 257) and leaves 63 for its seven extra bits.
    int d = 29;
    while (kDistBase[d] > t.distance) --d;
    w.code(static_cast<std::uint32_t>(d), 5);
    w.bits(t.distance - kDistBase[d], kDistExtra[d]);
  }
  symbol(w, 256); // end of block
  return w.finish();
}

namespace {

// Canonical codes of a set of lengths (RFC 1951, 3.2.2); 0 for absent symbols.
std::vector<std::uint32_t> canonical(const std::vector<std::uint8_t> &lengths) {
  // Lengths must be 15 at most. Lengths {2, 1, 2} give the codes 10, 0 and 11: shorter codes come
  // first, then symbol order. Incomplete and over-subscribed sets are not refused, because the bad
  // cases are made from them.
  unsigned count[16] = {};
  for (std::uint8_t l : lengths) ++count[l];
  // Absent symbols must not count, or they would shift the first code of each length.
  count[0] = 0;
  std::uint32_t next[16] = {};
  std::uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

} // namespace

// Sends each length as its own code-length symbol, without the run symbols 16 to 18, so the extra
// value goes unused.
std::vector<CodeLength> plain_lengths(const std::vector<std::uint8_t> &lengths) {
  std::vector<CodeLength> out;
  for (std::uint8_t l : lengths) out.push_back({l, 0});
  return out;
}

// Writes one final block whose header and body come from separate arguments: header is sent as
// given, while the tokens are coded from lengths, and the two are not compared. Token lengths must
// be at least 3 and distances at least 1 for the table scans to stop.
Bytes deflate_dynamic(const std::vector<std::uint8_t> &code_length_lengths, unsigned nlen, unsigned ndist,
                      const std::vector<CodeLength> &header, const std::vector<std::uint8_t> &lengths,
                      const std::vector<Token> &tokens) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitWriter w;
  w.bits(1, 1); // BFINAL
  w.bits(2, 2); // BTYPE 10: dynamic codes
  // Both counts are sent less their minimum: 286 literal/length codes go out as 29, and 30
  // distance codes as 29.
  w.bits(nlen - 257, 5);
  w.bits(ndist - 1, 5);
  w.bits(15, 4); // all 19 code-length lengths
  for (int i : order) w.bits(code_length_lengths.at(static_cast<std::size_t>(i)), 3);
  const std::vector<std::uint32_t> cl = canonical(code_length_lengths);
  for (const CodeLength &c : header) {
    w.code(cl[c.symbol], code_length_lengths[c.symbol]);
    // The run symbols carry a count: 16 repeats the previous length 3 to 6 times, 17 writes 3 to
    // 10 zeros and 18 writes 11 to 138.
    if (c.symbol == 16) w.bits(c.extra, 2);
    if (c.symbol == 17) w.bits(c.extra, 3);
    if (c.symbol == 18) w.bits(c.extra, 7);
  }
  // lengths holds the literal/length set first and the distance set right after it, so it needs at
  // least nlen entries.
  const std::vector<std::uint8_t> lit(lengths.begin(), lengths.begin() + nlen);
  const std::vector<std::uint8_t> dist(lengths.begin() + nlen, lengths.end());
  const std::vector<std::uint32_t> lc = canonical(lit), dc = canonical(dist);
  for (const Token &t : tokens) {
    if (t.length == 0) {
      w.code(lc[t.literal], lit[t.literal]);
      continue;
    }
    int l = 28;
    while (kLengthBase[l] > t.length) --l;
    w.code(lc[257U + static_cast<unsigned>(l)], lit[257U + static_cast<unsigned>(l)]);
    w.bits(t.length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistBase[d] > t.distance) --d;
    const auto ds = static_cast<std::size_t>(d);
    // A distance code outside the set, or of length 0, adds no bits, so a match can be written
    // against an empty distance set.
    w.code(ds < dc.size() ? dc[ds] : 0, ds < dist.size() ? dist[ds] : 0);
    w.bits(t.distance - kDistBase[d], kDistExtra[d]);
  }
  w.code(lc[256], lit[256]);
  return w.finish();
}

// Each dynamic case starts from complete sets and changes one thing, so that a refusal has a known
// cause. The last field is the longest distance, or -1 where it is not known; it matters for valid
// streams.
std::vector<DecoderCase> decoder_cases() {
  std::vector<DecoderCase> out;
  // Code-length symbols 0, 1, 2, 5, 8, 9, 17 and 18, three bits each: complete.
  std::vector<std::uint8_t> cl(19, 0);
  // Eight codes of three bits fill the code space, 8/8. Lengths 0, 1, 2, 8 and 9 are the ones the
  // sets below need.
  for (int s : {0, 1, 2, 5, 8, 9, 17, 18}) cl[static_cast<std::size_t>(s)] = 3;
  // Literals and lengths: 226 codes of 8 bits and 60 of 9, complete.
  std::vector<std::uint8_t> lit(286, 8);
  // Complete because 226/256 + 60/512 = 512/512; changing a single length therefore breaks the
  // set.
  for (std::size_t s = 226; s < 286; ++s) lit[s] = 9;
  // Distances 1 (code 0) and 16385.. (codes 28, 29): 2, 2 and 1 bits.
  std::vector<std::uint8_t> dist(30, 0);
  dist[0] = 2;
  dist[28] = 2;
  dist[29] = 1;
  // The tokens are a, b, c, a match of length 3 at distance 1 giving c, c, c, and then x: five
  // tokens for seven bytes.
  const Bytes raw = {'a', 'b', 'c', 'c', 'c', 'c', 'x'};
  std::vector<Token> tokens;
  add_literals(tokens, raw, 0, 3);
  tokens.push_back({0, 3, 1});
  tokens.push_back({'x', 0, 0});
  // Joins both sets and spells them out plainly unless a header is given. The expected distance is
  // 1 when there are fewer tokens than bytes, which means a match was used, and otherwise 0.
  auto dynamic = [&](const std::string &name, std::vector<std::uint8_t> c, std::vector<std::uint8_t> l,
                     std::vector<std::uint8_t> d, bool valid, const std::vector<Token> &t, const Bytes &r,
                     std::vector<CodeLength> header = {}) {
    std::vector<std::uint8_t> all = l;
    all.insert(all.end(), d.begin(), d.end());
    if (header.empty()) header = plain_lengths(all);
    out.push_back({"dynamic: " + name,
                   zlib_wrap(deflate_dynamic(c, static_cast<unsigned>(l.size()), static_cast<unsigned>(d.size()),
                                             header, all, t),
                             r, 15),
                   valid, valid && !t.empty() && t.size() != r.size() ? 1U : 0U});
  };
  dynamic("complete sets", cl, lit, dist, true, tokens, raw);
  {
    auto l = lit;
    // Leaves the set at 511/512. No token uses symbol 285, so the set itself is the fault.
    l[285] = 0;
    dynamic("literal set incomplete", cl, l, dist, false, tokens, raw);
    l = lit;
    // Raises the sum to 513/512.
    l[226] = 8;
    dynamic("literal set over-subscribed", cl, l, dist, false, tokens, raw);
    l = lit;
    l[256] = 0;
    dynamic("no end-of-block code", cl, l, dist, false, tokens, raw);
  }
  {
    std::vector<std::uint8_t> d(30, 0);
    // An incomplete set that zlib accepts: a lone distance code of one bit.
    d[0] = 1;
    dynamic("one distance code of one bit", cl, lit, d, true, tokens, raw);
    std::vector<Token> literals;
    add_literals(literals, raw, 0, raw.size());
    // An empty distance set is valid as long as no match needs it, hence the pair of cases.
    std::fill(d.begin(), d.end(), 0);
    dynamic("no distance codes, literals only", cl, lit, d, true, literals, raw);
    dynamic("no distance codes, a match", cl, lit, d, false, tokens, raw);
    d = dist;
    // The sum becomes 1/4 + 1/2 + 1/2, more than 1.
    d[28] = 1;
    dynamic("distance set over-subscribed", cl, lit, d, false, tokens, raw);
  }
  {
    auto c = cl;
    c[18] = 0;
    dynamic("code-length code incomplete", c, lit, dist, false, tokens, raw);
    c = cl;
    // Symbol 16 takes the place of 2, which keeps the code-length code complete; the header then
    // opens with a repeat that has no previous length.
    c[2] = 0;
    c[16] = 3;
    std::vector<CodeLength> h = {{16, 0}};
    dynamic("repeat with nothing before it", c, lit, dist, false, tokens, raw, h);
    std::vector<std::uint8_t> all = lit;
    all.insert(all.end(), dist.begin(), dist.end());
    h = plain_lengths(all);
    // 311 of the 316 lengths remain, and symbol 18 with 127 adds 11 + 127 = 138 zeros, running to
    // 449.
    h.resize(h.size() - 5);
    h.push_back({18, 127});
    dynamic("zeros repeated past the end", cl, lit, dist, false, tokens, raw, h);
    std::vector<std::uint8_t> l = lit;
    // The added length is 0, so the set stays complete and only the count is above the 286 that
    // zlib allows.
    l.push_back(0);
    dynamic("287 literal/length codes", cl, l, dist, false, tokens, raw);
  }

  Bytes r = {'q'};
  // One byte is out when the match asks for distance 2.
  std::vector<Token> t = {{'q', 0, 0}, {0, 3, 2}};
  out.push_back({"fixed: match before the first byte", zlib_wrap(deflate_fixed(t), Bytes{'q', 'q', 'q', 'q'}, 15),
                 false, 0});
  t = {{'q', 0, 0}, {0, 3, 0}};
  out.push_back({"fixed: reserved distance code", zlib_wrap(deflate_fixed(t), Bytes{'q', 'q', 'q', 'q'}, 15), false, 0});
  for (int bits = 8; bits <= 14; ++bits)
    for (unsigned past : {0U, 1U}) {
      // Takes both sides of each window size, such as 256 and 257 for 8 bits.
      const unsigned distance = (1U << bits) + past;
      Bytes data = fixture::image_data(distance + 40, 1, 8, 0, 0, static_cast<std::uint32_t>(bits));
      data.resize(distance + 40);
      std::vector<Token> m;
      add_literals(m, data, 0, distance + 20);
      m.push_back({0, 10, static_cast<std::uint16_t>(distance)});
      // Makes the data agree with the match, bytes 20 to 29 again at distance + 20. This must come
      // before zlib_wrap, which takes the Adler-32 of data.
      for (std::size_t i = 0; i < 10; ++i) data[distance + 20 + i] = data[20 + i];
      add_literals(m, data, distance + 30, data.size());
      out.push_back({"fixed: match " + std::to_string(distance) + " back", zlib_wrap(deflate_fixed(m), data, 15),
                     true, distance});
    }
  {
    Bytes data(300, 'z');
    Bytes z = zlib_stored(data);
    out.push_back({"stored block", z, true, 0});
    Bytes bad = z;
    // Bytes 0 and 1 are the zlib header, 2 the block header, 3 and 4 LEN, so NLEN starts at 5.
    bad[5] ^= 1; // NLEN
    out.push_back({"stored block, NLEN wrong", bad, false, 0});
    bad = z;
    bad.back() ^= 1;
    out.push_back({"stored block, trailer wrong", bad, false, 0});
    out.push_back({"stored block, cut", Bytes(z.begin(), z.end() - 1), false, 0});
  }
  {
    // Huffman, stored, Huffman, stored blocks from zlib itself.
    const Bytes photo = fixture::image_data(64, 64, 8, 2, 0, 5, true);
    out.push_back({"zlib levels 9 and 0 in turn", zlib_levels(photo, {9, 0}, 4096), true, -1});
  }
  return out;
}

// Adds the bytes from `from` up to but not including `to`; at() throws if the range passes the
// end.
void add_literals(std::vector<Token> &tokens, const Bytes &bytes, std::size_t from,
                  std::size_t to) {
  for (std::size_t i = from; i < to; ++i) tokens.push_back(Token{bytes.at(i), 0, 0});
}

// The trailer is computed from raw and not from what the body decodes to, so the caller must pass
// matching bytes when the stream is meant to be valid. A window of 15 gives the first byte 0x78,
// and 8 gives 0x08.
Bytes zlib_wrap(const Bytes &deflate, const Bytes &raw, int window_bits, int flevel) {
  Bytes out = {static_cast<std::uint8_t>(0x08 | ((window_bits - 8) << 4)),
               static_cast<std::uint8_t>(flevel << 6)};
  // The check bits depend on both header bytes, so they are set after window and level.
  fixture::fix_fcheck(out);
  out.insert(out.end(), deflate.begin(), deflate.end());
  uLong adler = adler32(0, Z_NULL, 0);
  if (!raw.empty()) adler = adler32_z(adler, raw.data(), raw.size());
  Bytes a = fixture::be32(static_cast<std::uint32_t>(adler));
  out.insert(out.end(), a.begin(), a.end());
  return out;
}

Bytes zlib_stored(const Bytes &raw) {
  // LEN is a 16-bit field, so a stored block holds at most 65535 bytes.
  if (raw.size() > 65535) throw std::invalid_argument("zlib_stored: one block only");
  const auto n = static_cast<std::uint16_t>(raw.size());
  const auto nn = static_cast<std::uint16_t>(~n);
  // 0x01 is a final block of type 00, padded to a byte. For 300 bytes LEN is 0x012C, sent as 2C
  // 01, and its complement 0xFED3 as D3 FE.
  Bytes block = {0x01, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(nn), static_cast<std::uint8_t>(nn >> 8)};
  block.insert(block.end(), raw.begin(), raw.end());
  return zlib_wrap(block, raw, 15, 0);
}

// Compresses raw piece by piece in one stream, taking the levels in turn and starting over when
// they run out. levels must not be empty and piece must not be 0.
Bytes zlib_levels(const Bytes &raw, const std::vector<int> &levels, std::size_t piece) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  if (deflateInit(&s, levels.at(0)) != Z_OK) throw std::runtime_error("deflateInit");
  // Each change of level may end a block early, so every piece gets 64 bytes beyond zlib's bound
  // for the whole input.
  Bytes out(deflateBound(&s, raw.size()) + 64 * (raw.size() / piece + 1));
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int level = levels[0];
  for (std::size_t at = 0, i = 0; at < raw.size(); at += piece, ++i) {
    const int want = levels[i % levels.size()];
    // Called before the next piece is handed over, so the new level applies from that piece on.
    if (want != level && deflateParams(&s, want, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateParams");
    level = want;
    s.next_in = const_cast<Bytef *>(raw.data() + at);
    s.avail_in = static_cast<uInt>(std::min(piece, raw.size() - at));
    if (deflate(&s, Z_NO_FLUSH) != Z_OK || s.avail_in != 0) throw std::runtime_error("deflate");
  }
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate: no room");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Makes an image whose single match needs a window of exactly `needed` bits. The distance is half
// that window plus one row: for 12 bits 2048 + 64 = 2112, too far for 11 bits and within 4096. The
// raw data is one and a half windows long, here 6144 bytes or 96 rows.
KnownWindow known_window(int needed, int declared, int flevel) {
  KnownWindow k;
  const std::uint32_t stride = 64;
  const std::size_t size = (std::size_t{3} << needed) / 2;
  k.spec.width = stride - 1;
  k.spec.height = static_cast<std::uint32_t>(size / stride);
  k.spec.bit_depth = 8;
  k.spec.colour_type = 0;
  k.raw =
      fixture::image_data(k.spec.width, k.spec.height, 8, 0, 0, static_cast<std::uint32_t>(needed));
  // The distance is a whole number of rows, so the copy keeps the filter bytes.
  const std::size_t distance = (std::size_t{1} << (needed - 1)) + stride;
  const std::size_t length = std::min<std::size_t>(258, size - distance);
  // Must precede zlib_wrap and the pixel loop, which both read the changed bytes.
  for (std::size_t i = 0; i < length; ++i) k.raw[distance + i] = k.raw[i];

  std::vector<Token> tokens;
  add_literals(tokens, k.raw, 0, distance);
  tokens.push_back(
      Token{0, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
  add_literals(tokens, k.raw, distance + length, size);
  k.stream = zlib_wrap(deflate_fixed(tokens), k.raw, declared, flevel);
  // The first byte of each 64-byte row is its filter type and not a pixel.
  for (std::size_t i = 0; i < size; ++i)
    if (i % stride != 0) k.pixels.push_back(k.raw[i]);
  return k;
}

// Feeds zlib one byte at a time with room for one byte of output. Matches must then come from
// zlib's own window rather than the output buffer, so a window too small for a distance shows up
// as an error.
Trace zlib_trace(const Bytes &zstream) {
  z_stream s;
  std::memset(&s, 0, sizeof s);
  // Window bits of 0 make zlib use the size declared in the stream's header.
  if (inflateInit2(&s, 0) != Z_OK) throw std::runtime_error("inflateInit2");
  // Counted here: zlib's totals miss the call that returns Z_NEED_DICT.
  Trace t{Z_OK, "", 0, 0};
  for (std::uint8_t byte : zstream) {
    std::uint8_t in = byte, out = 0;
    s.next_in = &in;
    s.avail_in = 1;
    bool done = false;
    for (int guard = 0; guard < 1000; ++guard) {
      s.next_out = &out;
      s.avail_out = 1;
      t.rc = inflate(&s, Z_NO_FLUSH);
      t.produced += 1U - s.avail_out;
      // Z_BUF_ERROR only means that no progress was possible, so the next byte may still go on.
      if (t.rc == Z_STREAM_END || t.rc == Z_NEED_DICT || (t.rc < 0 && t.rc != Z_BUF_ERROR)) {
        done = true;
        break;
      }
      // Input used up and nothing written: zlib needs another byte. After a written byte it is
      // called again, since one input byte can yield many output bytes.
      if (s.avail_in == 0 && s.avail_out == 1) break;
    }
    t.consumed += 1U - s.avail_in;
    if (done) break;
  }
  // zlib leaves msg null when it has no text, as for Z_NEED_DICT; t.msg then stays empty.
  if (s.msg) t.msg = s.msg;
  inflateEnd(&s);
  return t;
}

// Takes the stream by value, so the caller's copy keeps its header.
Bytes with_window(Bytes zstream, int bits) {
  fixture::set_window(zstream, bits);
  return zstream;
}

// The high four bits plus 8: 0x78 gives 15, and values up to 23 are possible although zlib stops
// at 15.
int declared_bits(const Bytes &zstream) { return (zstream.at(0) >> 4) + 8; }

const char *flevel_word(std::uint8_t flg) {
  static const char *const words[4] = {"supfast", "stdfast", "default", "maximum"};
  return words[flg >> 6];
}

// reason brings its own padding, as in "OK ", to fill three columns.
std::string ok_line(const std::string &type, const std::string &reason, const std::string &flevel,
                    int file_bits, int ok_bits, unsigned long compressed,
                    unsigned long uncompressed, const std::string &name) {
  return type + " " + reason + " " + flevel + " " + std::to_string(file_bits) + " " +
         std::to_string(ok_bits) + " " + std::to_string(compressed) + " " +
         std::to_string(uncompressed) + " " + name;
}

// The return code stands where ok_line has the window found, and there is no uncompressed count.
// message must already have underscores for spaces.
std::string skp_line(const std::string &type, const std::string &flevel, int file_bits,
                     const std::string &rc, unsigned long compressed, const std::string &message,
                     const std::string &name) {
  return type + " SKP " + flevel + " " + std::to_string(file_bits) + " " + rc + " " +
         std::to_string(compressed) + " " + message + " " + name;
}

std::string err_line(const std::string &type, int status, const std::string &code,
                     const std::string &message, const std::string &name) {
  // The text for error 0 differs between C libraries, so it is asked for here; underscores keep it
  // one field.
  std::string none = std::strerror(0);
  for (char &c : none)
    if (c == ' ') c = '_';
  char hex[16];
  std::snprintf(hex, sizeof hex, "%.2x", static_cast<unsigned>(status));
  return type + " ERR " + hex + " " + code + " " + none + " " + none + " " + message + " " + name;
}

// Runs the program on png in a temporary directory and keeps the run and the output file. The copy
// is read before dir goes out of scope; out stays empty if no file was written.
Checked check(const Bytes &png, const std::vector<std::string> &options) {
  fixture::TempDir dir;
  dir.write("in.png", png);
  std::vector<std::string> args = options;
  args.push_back("--out=out.png");
  args.push_back("in.png");
  fixture::RunOptions run_options;
  run_options.cwd = dir.path();
  Checked c;
  c.run = fixture::run_chunkmend(args, run_options);
  if (fixture::file_exists(dir.file("out.png"))) c.out = fixture::read_file(dir.file("out.png"));
  return c;
}

std::size_t count(const std::string &text, const std::string &needle) {
  std::size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// Joins the IDAT data in file order, which restores a zlib stream split over several chunks, even
// inside its header.
Bytes idat_data(const Bytes &png) {
  Bytes out;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
  return out;
}

std::vector<std::uint32_t> idat_lengths(const Bytes &png) {
  std::vector<std::uint32_t> out;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.type == "IDAT") out.push_back(c.length);
  return out;
}

} // namespace zfix
