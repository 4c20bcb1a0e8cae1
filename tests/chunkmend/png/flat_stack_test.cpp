// Going from one chunk to the next must not deepen the stack: files with
// 100,000 skipped chunks or 100,000 IDAT chunks, run with a small stack; and
// the window search keeps its large state off the stack.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream_support.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::text;
using namespace stream_test;

constexpr std::size_t kChunks = 100000;
constexpr unsigned long kStack = 256 * 1024;
// Even a 64-byte frame per chunk would need far more than the limit.
static_assert(kChunks * 64 > 20 * kStack, "the chunk count must overwhelm the stack limit");

fixture::RunOptions small_stack() {
  fixture::RunOptions o;
  o.stack_limit = kStack;
  return o;
}

TEST(FlatStack, LimitReachesTheChild) {
  fixture::RunResult r = fixture::run_program("/bin/sh", {"-c", "ulimit -s"}, small_stack());
  EXPECT_EQ(r.out, std::to_string(kStack / 1024) + "\n");
}

fixture::ImageSpec small_image() {
  fixture::ImageSpec s;
  s.width = 16;
  s.height = 16;
  return s;
}

struct SkipCase {
  const char *name;
  const char *strip;
  bool bad_crc;
  const char *type;
  int status;
};

class ManySkipped : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ManySkipped, AllRemovedWithSmallStack) {
  const SkipCase &c = GetParam();
  fixture::ImageSpec s = small_image();
  const Bytes good = fixture::make_png(s);
  const Bytes data = text("x");
  const std::uint32_t crc = fixture::chunk_crc(c.type, data) ^ (c.bad_crc ? 1U : 0U);
  const Bytes one = fixture::chunk_raw(1, c.type, data, crc);
  Bytes many;
  many.reserve(one.size() * kChunks);
  for (std::size_t i = 0; i < kChunks; ++i) many.insert(many.end(), one.begin(), one.end());
  s.before_idat = {many};
  Processed p = process(fixture::make_png(s), {std::string("--strip=") + c.strip}, small_stack());
  EXPECT_EQ(p.run.status, c.status) << p.run.out << p.run.err.substr(0, 2000);
  EXPECT_TRUE(p.out == good);
}

INSTANTIATE_TEST_SUITE_P(
    FlatStack, ManySkipped,
    ::testing::Values(SkipCase{"unsafe_to_copy", "unsafe", false, "prVT", 0},
                      SkipCase{"bad_crc", "crc", true, "prVt", CRC}),
    [](const ::testing::TestParamInfo<SkipCase> &info) { return std::string(info.param.name); });

TEST(FlatStack, ManyIdatChunksWithSmallStack) {
  fixture::ImageSpec s;
  s.width = 400;
  s.height = 300;
  const std::size_t stream_size = fixture::image_stream(s).size();
  ASSERT_GT(stream_size, kChunks);
  s.idat_sizes.assign(kChunks - 1, 1);  // and the rest in one last chunk
  const Bytes png = fixture::make_png(s);
  ASSERT_EQ(fixture::parse_chunks(png).size(), kChunks + 2);

  Processed p = process(png, {}, small_stack());
  EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err.substr(0, 2000);
  EXPECT_TRUE(p.out == png);
}

// The window search scans each stream once, with a state far larger than
// the stack allowed here.
struct SearchCase {
  const char *name;
  int made_bits;      // the window the stream was made with
  int declared_bits;  // the window its header declares
  int status;
};

class WindowSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(WindowSearch, OptimizeWithSmallStack) {
  const SearchCase &c = GetParam();
  fixture::ImageSpec s;
  s.width = 200;
  s.height = 100;
  s.window_bits = c.made_bits;
  Bytes stream = fixture::image_stream(s);
  fixture::set_window(stream, c.declared_bits);
  const Bytes png = fixture::wrap_png(s, fixture::idat_chunks(stream, {}));

  Processed p = process(png, {"-o"}, small_stack());
  EXPECT_EQ(p.run.status, c.status) << p.run.out << p.run.err.substr(0, 2000);
  ASSERT_EQ(p.run.out_lines().size(), 1u) << p.run.out;
  EXPECT_TRUE(fixture::decodes(p.out));
}

INSTANTIATE_TEST_SUITE_P(
    FlatStack, WindowSearch,
    ::testing::Values(SearchCase{"window_of_10_bits", 10, 10, 0},
                      SearchCase{"too_far_back", 12, 10, 0x01}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

} // namespace
