// The scrub generator: a fixed sequence, independent of how it is split
// into calls, continued by every clear of the run.

#include "run/scrub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using chunkmend::scrub;
using chunkmend::make_random_bytes;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t INITIAL0 = 0x12345678U, INITIAL1 = 0x9abcdef0U;

Bytes generate(std::uint32_t state[2], std::size_t count) {
  Bytes out(count);
  make_random_bytes(state, out.data(), count);
  return out;
}

// The same generator taken as one 64-bit shift register: bit k of each new
// byte is bit 12+k XOR bit 25+k, and the byte is shifted in at the bottom.
Bytes generate64(std::uint64_t s, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t t = ((s >> 12) ^ (s >> 25)) & 0xffU;
    s = (s << 8) | t;
    out.push_back(static_cast<std::uint8_t>(t));
  }
  return out;
}

TEST(CliScrub, FirstSixteenBytes) {
  std::uint32_t state[2] = {INITIAL0, INITIAL1};
  Bytes expected = {0x4c, 0x7d, 0xaf, 0xfb, 0xfc, 0xc1, 0x68, 0x31,
                    0xe8, 0xe3, 0xaa, 0x96, 0xce, 0xd8, 0xb9, 0xa6};
  EXPECT_EQ(generate(state, 16), expected);
}

TEST(CliScrub, LongRunMatchesTheShiftRegister) {
  const std::uint32_t starts[][2] = {{INITIAL0, INITIAL1}, {0xffffffffU, 0xffffffffU},
                                     {0x00000001U, 0x80000000U}};
  for (const auto &start : starts) {
    std::uint32_t state[2] = {start[0], start[1]};
    Bytes got = generate(state, 4096);
    EXPECT_EQ(got, generate64((std::uint64_t{start[1]} << 32) | start[0], 4096))
        << std::hex << start[0] << " " << start[1];
    // After eight bytes or more the state is the last eight bytes produced.
    std::uint32_t w1 = 0, w0 = 0;
    for (std::size_t i = got.size() - 8; i < got.size() - 4; ++i) w1 = (w1 << 8) | got[i];
    for (std::size_t i = got.size() - 4; i < got.size(); ++i) w0 = (w0 << 8) | got[i];
    EXPECT_EQ(state[0], w0);
    EXPECT_EQ(state[1], w1);
  }
}

TEST(CliScrub, SplitCallsGiveTheSameBytes) {
  std::uint32_t whole[2] = {INITIAL0, INITIAL1};
  Bytes eight = generate(whole, 8);

  std::uint32_t split[2] = {INITIAL0, INITIAL1};
  Bytes three = generate(split, 3);
  Bytes five = generate(split, 5);
  three.insert(three.end(), five.begin(), five.end());
  EXPECT_EQ(three, eight);
  EXPECT_EQ(split[0], whole[0]);
  EXPECT_EQ(split[1], whole[1]);
}

TEST(CliScrub, CountZeroWritesNothingAndKeepsTheState) {
  std::uint32_t state[2] = {INITIAL0, INITIAL1};
  std::uint8_t sentinel[4] = {0xa5, 0xa5, 0xa5, 0xa5};
  make_random_bytes(state, sentinel, 0);
  EXPECT_EQ(state[0], INITIAL0);
  EXPECT_EQ(state[1], INITIAL1);
  for (std::uint8_t b : sentinel) EXPECT_EQ(b, 0xa5);
  EXPECT_EQ(generate(state, 1), Bytes{0x4c}) << "the next call starts where it would have";
}

TEST(CliScrub, ClearContinuesOneSequence) {
  // Earlier tests in this process may have advanced the program's state, so
  // read it back from eight bytes of clear, then predict the next ones.
  std::uint8_t first[8];
  scrub(first, sizeof first);
  std::uint32_t state[2] = {0, 0};
  for (int i = 0; i < 4; ++i) state[1] = (state[1] << 8) | first[i];
  for (int i = 4; i < 8; ++i) state[0] = (state[0] << 8) | first[i];
  Bytes predicted = generate(state, 24);

  Bytes got(24, 0);
  scrub(got.data(), 5);
  scrub(got.data() + 5, 0);
  scrub(got.data() + 5, 19);
  EXPECT_EQ(got, predicted);
}

} // namespace
