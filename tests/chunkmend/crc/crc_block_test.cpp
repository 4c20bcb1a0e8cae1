/*
 * Checks three CRC-32 routines, one of them run only where the CPU can fold, against zlib's result
 * for the same bytes. Each test body runs once per entry of the parameter list at the end, calling
 * the routine through the fixture's `run`. Values pass between calls as the raw running register,
 * starting at 0xFFFFFFFF and not complemented at the end, so one call's result can be the next
 * call's start.
 */
#include "crc/crc.h"
#include "crc/crc_fold.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace chunkmend;

// zlib's crc32 on the complemented value, the oracle for every path.
std::uint32_t zlib_running(std::uint32_t running, const std::uint8_t *bytes, std::size_t count) {
  // zlib complements the register on entry and on return, so both are undone here: a running value
  // of 0xFFFFFFFF goes in as 0, zlib's own start value.
  return ~static_cast<std::uint32_t>(crc32_z(~running & 0xFFFFFFFFUL, bytes, count));
}

// The fixed seed gives the same bytes on every run, so a failing length or offset can be
// reproduced.
std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(count);
  for (auto &b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

struct crc_path {
  const char *name;
  std::uint32_t (*block)(std::uint32_t, const std::uint8_t *, std::size_t);
  bool needs_fold;
};

// crc_block as callers see it, and each way it computes, on its own.
class CrcBlock : public ::testing::TestWithParam<crc_path> {
 protected:
  // A skip in SetUp keeps the test body from running, so the folded routine is never called on a
  // CPU that lacks the instruction.
  void SetUp() override {
    if (GetParam().needs_fold && !crc_fold_supported()) GTEST_SKIP() << "no carry-less multiply on this CPU";
  }
  std::uint32_t run(std::uint32_t running, const std::uint8_t *bytes, std::size_t count) const {
    return GetParam().block(running, bytes, count);
  }
};

TEST_P(CrcBlock, TheCheckValueOfTheDigits) {
  const char digits[] = "123456789";
  // The count of 9 leaves out the literal's terminating NUL, and the complement turns the running
  // value into the finished CRC.
  EXPECT_EQ(~run(0xFFFFFFFFU, reinterpret_cast<const std::uint8_t *>(digits), 9), 0xCBF43926U);
  // The same 9 bytes behind 64 others, so that the folding takes them.
  const std::string text = std::string(64, 'a') + digits;
  const std::vector<std::uint8_t> longer(text.begin(), text.end());
  EXPECT_EQ(run(0xFFFFFFFFU, longer.data(), longer.size()), zlib_running(0xFFFFFFFFU, longer.data(), longer.size()));
}

// Every length through the lanes, the single lanes and the tail, from every
// alignment, from the chunk's start value and from an arbitrary one.
TEST_P(CrcBlock, EveryLengthAtEveryOffsetAsZlib) {
  // The 16 spare bytes keep the furthest read, offset 15 plus length 1100, inside the buffer.
  const std::vector<std::uint8_t> data = random_bytes(1100 + 16, 1);
  for (std::uint32_t start : {0xFFFFFFFFU, 0x12345678U})
    for (std::size_t offset = 0; offset < 16; ++offset)
      for (std::size_t length = 0; length <= 1100; ++length)
        ASSERT_EQ(run(start, data.data() + offset, length), zlib_running(start, data.data() + offset, length))
            << "start " << std::hex << start << std::dec << ", offset " << offset << ", length " << length;
}

TEST_P(CrcBlock, TwoPiecesGiveTheWholeAtEverySplit) {
  const std::vector<std::uint8_t> data = random_bytes(4099, 2);
  const std::uint32_t whole = zlib_running(0xFFFFFFFFU, data.data(), data.size());
  // Splits at 0 and at 4099 make one piece empty, which must hand the running value back
  // unchanged.
  for (std::size_t split = 0; split <= data.size(); ++split) {
    const std::uint32_t first = run(0xFFFFFFFFU, data.data(), split);
    ASSERT_EQ(run(first, data.data() + split, data.size() - split), whole) << "split at " << split;
  }
  // Many uneven pieces in a row, as a reader's runs come.
  std::mt19937 rng(3);
  std::uint32_t running = 0xFFFFFFFFU;
  for (std::size_t at = 0; at < data.size();) {
    // A draw of 0 gives an empty piece; the minimum cuts the last one so that `at` ends exactly at
    // the size.
    const std::size_t piece = std::min<std::size_t>(rng() % 300, data.size() - at);
    running = run(running, data.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(running, whole);
}

TEST_P(CrcBlock, LargeAndUniformBuffersAsZlib) {
  struct large_case {
    const char *what;
    std::vector<std::uint8_t> bytes;
  };
  const large_case cases[] = {
      {"1 MiB random", random_bytes(std::size_t{1} << 20, 4)},
      {"16 MiB + 3 random", random_bytes((std::size_t{16} << 20) + 3, 5)},
      {"64 KiB + 5 zeros", std::vector<std::uint8_t>((std::size_t{64} << 10) + 5, 0x00)},
      {"64 KiB + 7 of 0xFF", std::vector<std::uint8_t>((std::size_t{64} << 10) + 7, 0xFF)},
      {"100 zeros", std::vector<std::uint8_t>(100, 0x00)},
      {"100 of 0xFF", std::vector<std::uint8_t>(100, 0xFF)},
  };
  // From a start of 0, zero bytes leave the register at 0; from 0xFFFFFFFF they change it.
  for (const large_case &c : cases)
    for (std::uint32_t start : {0xFFFFFFFFU, 0x00000000U})
      EXPECT_EQ(run(start, c.bytes.data(), c.bytes.size()), zlib_running(start, c.bytes.data(), c.bytes.size()))
          << c.what << " from " << std::hex << start;
}

// The last argument names each instance after its path; gtest needs these names unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Paths, CrcBlock,
                         ::testing::Values(crc_path{"crc_block", crc_block, false},
                                           crc_path{"portable", crc_block_portable, false},
                                           crc_path{"folded", crc_block_folded, true}),
                         [](const ::testing::TestParamInfo<crc_path> &path) { return std::string(path.param.name); });

} // namespace
