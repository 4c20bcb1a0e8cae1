// Two flipped bits, or one overwritten byte, in a small chunk are put back:
// every pair of bits of IHDR, IEND and a short tEXt (type, data and CRC), pairs
// of a zTXt (whose stream checks them), and every value of every byte of IHDR
// and of a tEXt of 33 bytes of type and data come out as the original. In a
// 100-entry PLTE and a 40-byte tEXt, where three flips could pass for two,
// such damage gets the --no-bit-repair copy. Three flips never give a wrong
// repair: the copy is the original or exactly the --no-bit-repair copy.
// The program runs in this process on files in memory; the cases are cut
// into shards so that a slow build spreads them over jobs.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crc/pattern_locate.h"
#include "in_process.h"
#include "support/png_builder.h"

namespace {

using fixture::Bytes;
using fixture::chunk;
using fixture::concat;
using fixture::text;
using in_process::Outcome;
using in_process::Runner;

constexpr int CRC_BIT = 0x02;

// IHDR, a 100-entry PLTE, tEXt chunks of 9, 29 and 40 bytes, a zTXt, IDAT, IEND.
Bytes small_chunks() {
  fixture::ImageSpec spec;
  spec.width = 6;
  spec.height = 3;
  spec.bit_depth = 4;
  spec.colour_type = 3;
  Bytes plte(300);
  for (std::size_t i = 0; i < plte.size(); ++i) plte[i] = static_cast<std::uint8_t>(i * 73 + 5);
  auto comment = [](std::size_t size) {
    Bytes b = concat({text("Comment"), Bytes{0}});
    while (b.size() < size) b.push_back(static_cast<std::uint8_t>('a' + b.size() % 26));
    return b;
  };
  const Bytes ztxt = concat({text("Title"), Bytes{0, 0}, fixture::zlib_compress(comment(120), 9)});
  return fixture::wrap_png(
      spec, concat({chunk("PLTE", plte), chunk("tEXt", concat({text("Note"), Bytes{0}, text("kept")})),
                    chunk("tEXt", comment(chunkmend::CRC_THREE_BITS_SURE_BYTES - 4)), chunk("tEXt", comment(40)),
                    chunk("zTXt", ztxt), fixture::idat_chunks(fixture::image_stream(spec), {})}));
}

const Bytes kPng = small_chunks();

// The chunk's CRC'd bytes and CRC: first byte of its type, and how many.
struct Span {
  std::size_t first, bytes;
};

Span span_of(const std::string &type, int nth, bool with_crc) {
  for (const fixture::ChunkView &c : fixture::parse_chunks(kPng))
    if (c.type == type && nth-- == 0) return {c.offset + 4, 4 + c.length + (with_crc ? 4 : 0)};
  ADD_FAILURE() << "no " << type;
  return {0, 0};
}

// One damage: up to three (byte, mask) changes.
struct Damage {
  std::size_t at[3];
  std::uint8_t mask[3];
  int count;
};

Bytes damaged(const Damage &d) {
  Bytes b = kPng;
  for (int i = 0; i < d.count; ++i) b[d.at[i]] ^= d.mask[i];
  return b;
}

Damage bit_at(const Span &s, std::size_t bit) {
  return Damage{{s.first + bit / 8, 0, 0}, {static_cast<std::uint8_t>(1U << (bit % 8)), 0, 0}, 1};
}

Damage with(Damage d, const Damage &more) {
  d.at[d.count] = more.at[0];
  d.mask[d.count] = more.mask[0];
  ++d.count;
  return d;
}

// What the test expects of a damage.
enum Expect {
  RESTORED, // the original
  OLD,      // exactly the --no-bit-repair copy
  SAFE      // either
};

struct Shard {
  std::string name;
  std::vector<Damage> damage;
  Expect expect;
};

std::vector<Shard> shards_of(const std::string &name, std::vector<Damage> all, Expect restored, std::size_t size) {
  std::vector<Shard> out;
  for (std::size_t i = 0; i < all.size(); i += size) {
    const std::size_t end = std::min(all.size(), i + size);
    out.push_back({name + "_" + std::to_string(i) + "_to_" + std::to_string(end - 1),
                   std::vector<Damage>(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(end)),
                   restored});
  }
  return out;
}

std::vector<Damage> every_pair(const Span &s) {
  std::vector<Damage> out;
  for (std::size_t p = 0; p < s.bytes * 8; ++p)
    for (std::size_t q = 0; q < p; ++q) out.push_back(with(bit_at(s, p), bit_at(s, q)));
  return out;
}

std::vector<Damage> sampled(const Span &s, int flips, int count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Damage> out;
  while (static_cast<int>(out.size()) < count) {
    Damage d{{0, 0, 0}, {0, 0, 0}, 0};
    std::size_t bits[3];
    for (int i = 0; i < flips; ++i) bits[i] = rng() % (s.bytes * 8);
    bool distinct = true;
    for (int i = 0; i < flips; ++i)
      for (int j = 0; j < i; ++j) distinct = distinct && bits[i] != bits[j];
    if (!distinct) continue;
    for (int i = 0; i < flips; ++i) d = with(d, bit_at(s, bits[i]));
    out.push_back(d);
  }
  return out;
}

// Every value of every byte; with `step` > 1 every step-th of them.
std::vector<Damage> every_byte_value(const Span &s, std::size_t step = 1) {
  std::vector<Damage> out;
  for (std::size_t i = 0; i < s.bytes; ++i)
    for (unsigned v = 1; v < 256; ++v)
      if ((i * 255 + v) % step == 0) out.push_back(Damage{{s.first + i, 0, 0}, {static_cast<std::uint8_t>(v), 0, 0}, 1});
  return out;
}

// Only patterns that are neither one bit nor confined to one byte: those are
// repaired everywhere.
std::vector<Damage> multi_bit_bytes(std::vector<Damage> all) {
  std::vector<Damage> out;
  for (const Damage &d : all)
    if (__builtin_popcount(d.mask[0]) > 1) out.push_back(d);
  return out;
}

std::vector<Shard> all_shards() {
  const Span ihdr = span_of("IHDR", 0, true), plte = span_of("PLTE", 0, true), note = span_of("tEXt", 0, true),
             sure = span_of("tEXt", 1, true), forty = span_of("tEXt", 2, true), ztxt = span_of("zTXt", 0, true);
  const Span ihdr_data = span_of("IHDR", 0, false), sure_data = span_of("tEXt", 1, false),
             forty_data = span_of("tEXt", 2, false);
  std::vector<Shard> out;
  auto add = [&out](std::vector<Shard> more) { out.insert(out.end(), more.begin(), more.end()); };
  add(shards_of("two_bits_IHDR", every_pair(ihdr), RESTORED, 2500));
  add(shards_of("two_bits_short_tEXt", every_pair(note), RESTORED, 2500));
  add(shards_of("two_bits_IEND", every_pair(span_of("IEND", 0, true)), RESTORED, 2500));
  add(shards_of("two_bits_zTXt", sampled(ztxt, 2, 1500, 3), RESTORED, 1500));
  add(shards_of("two_bits_PLTE", sampled(plte, 2, 300, 8), OLD, 300));
  add(shards_of("two_bits_tEXt_40", sampled(forty, 2, 300, 9), OLD, 300));
  add(shards_of("byte_IHDR", every_byte_value(ihdr_data), RESTORED, 2500));
  add(shards_of("byte_tEXt_33", every_byte_value(sure_data), RESTORED, 2500));
  add(shards_of("byte_tEXt_40", multi_bit_bytes(every_byte_value(forty_data, 7)), OLD, 2500));
  add(shards_of("three_bits_IHDR", sampled(ihdr, 3, 600, 4), SAFE, 600));
  add(shards_of("three_bits_short_tEXt", sampled(note, 3, 600, 5), SAFE, 600));
  add(shards_of("three_bits_tEXt_33", sampled(sure, 3, 600, 10), SAFE, 600));
  add(shards_of("three_bits_tEXt_40", sampled(forty, 3, 600, 6), SAFE, 600));
  add(shards_of("three_bits_PLTE", sampled(plte, 3, 600, 7), SAFE, 600));
  add(shards_of("three_bits_zTXt", sampled(ztxt, 3, 600, 11), SAFE, 600));
  return out;
}

class BitPattern : public ::testing::TestWithParam<Shard> {};

TEST_P(BitPattern, RestoredOrNeverRepairedWrongly) {
  Runner runner;
  const Outcome clean = runner.run(kPng, false);
  ASSERT_EQ(clean.status, 0);
  ASSERT_TRUE(clean.copy == kPng);
  for (const Damage &d : GetParam().damage) {
    const Bytes bad = damaged(d);
    const Outcome o = runner.run(bad, false);
    std::string where;
    for (int i = 0; i < d.count; ++i) where += " " + std::to_string(d.at[i]) + "^" + std::to_string(d.mask[i]);
    const Expect e = GetParam().expect;
    if (e == RESTORED) {
      ASSERT_TRUE(o.has_copy && o.copy == kPng) << where << " status " << o.status;
      ASSERT_EQ(o.status, CRC_BIT) << where;
    } else if (e == OLD || !(o.has_copy && o.copy == kPng)) {
      ASSERT_TRUE(o == runner.run(bad, true)) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Small, BitPattern, ::testing::ValuesIn(all_shards()),
                         [](const ::testing::TestParamInfo<Shard> &i) { return i.param.name; });

} // namespace
