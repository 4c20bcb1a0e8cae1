// The scan decoder on its own: a "sure" answer only where zlib fed one byte
// at a time decodes the stream to its end, then with zlib's counts and the
// stream's true longest distance, whatever blocks the input comes in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "chunkmend/zcheck/zstream.h"
#include "zcheck/back_inflate.h"
#include "zcheck/deflate_tables.h"
#include "zcheck/window_scan.h"

namespace {

using chunkmend::scan_result;
using chunkmend::scan_state;
using fixture::Bytes;

struct Source {
  const Bytes *data;
  std::size_t at, step;
};

std::uint32_t more(void *desc, const std::uint8_t **bytes) {
  auto *s = static_cast<Source *>(desc);
  std::size_t n = s->data->size() - s->at;
  if (n > s->step) n = s->step;
  *bytes = s->data->data() + s->at;
  s->at += n;
  return static_cast<std::uint32_t>(n);
}

scan_state state; // about 300 KiB: kept off the test's stack

// Scans the zlib stream `z` (header skipped) fed `step` bytes at a time.
int go_on_answer = 1;
int asked = 0;
int go_on(void *) {
  ++asked;
  return go_on_answer;
}

scan_result scan(const Bytes &z, std::size_t step, std::size_t *consumed, std::uint32_t limit = UINT32_MAX) {
  const Bytes data(z.begin() + 2, z.end());
  Source s{&data, 0, step};
  const chunkmend::back_input in{more, &s};
  const chunkmend::scan_limit lim{limit, go_on};
  scan_result r;
  chunkmend::window_scan(&state, &in, &lim, &r);
  *consumed = s.at - r.unused;
  return r;
}

// Sure only where zlib agrees, and then with its counts; `distance` < 0:
// not known beforehand.
void expect_scan(const std::string &name, const Bytes &z, bool valid, long distance) {
  SCOPED_TRACE(name);
  const zfix::Trace t = zfix::zlib_trace(z);
  EXPECT_EQ(t.rc == Z_STREAM_END, valid) << "the case itself: " << t.msg;
  for (std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{9}, std::size_t{4096}}) {
    SCOPED_TRACE("blocks of " + std::to_string(step));
    std::size_t consumed = 0;
    const scan_result r = scan(z, step, &consumed);
    EXPECT_EQ(r.sure, valid ? 1 : 0);
    if (!r.sure) continue;
    EXPECT_EQ(r.produced, t.produced);
    EXPECT_EQ(consumed + 2, t.consumed);
    if (distance >= 0) {
      EXPECT_EQ(r.max_distance, static_cast<unsigned long>(distance));
    }
  }
}

TEST(WindowScan, HandBuiltBlocks) {
  for (const zfix::DecoderCase &c : zfix::decoder_cases()) expect_scan(c.name, c.stream, c.valid, c.distance);
}

// Every level, window and strategy of zlib's deflate: all sure, and no
// distance beyond the window the stream was made with.
TEST(WindowScan, ZlibStreams) {
  const Bytes raw = fixture::image_data(300, 200, 8, 2, 0, 11);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
    for (int level : {0, 1, 4, 6, 9})
      for (int bits = 9; bits <= 15; ++bits) {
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
        const std::string name = "strategy " + std::to_string(strategy) + " level " + std::to_string(level) +
                                 " bits " + std::to_string(bits);
        expect_scan(name, z, true, -1);
        std::size_t consumed = 0;
        EXPECT_LE(scan(z, 4096, &consumed).max_distance, 1U << bits) << name;
      }
  // Huffman and stored blocks in turn: the bits the fast loop loaded ahead
  // must not outlive a stored block, which is copied straight from the input.
  const Bytes photo = fixture::image_data(300, 200, 8, 2, 0, 11, true);
  for (const std::vector<int> &levels : {std::vector<int>{9, 0}, std::vector<int>{0, 9}, std::vector<int>{6, 0, 1}})
    for (std::size_t piece : {std::size_t{1000}, std::size_t{4096}, std::size_t{70000}}) {
      std::string name = "levels";
      for (int l : levels) name += " " + std::to_string(l);
      expect_scan(name + ", pieces of " + std::to_string(piece), zfix::zlib_levels(photo, levels, piece), true, -1);
    }
}

// The first distance beyond the trial's window asks once whether to go on:
// on, the scan ends sure with the true distance; else it stops, not sure.
TEST(WindowScan, StopsWhereTheTrialsWindowIsPassed) {
  const zfix::KnownWindow k = zfix::known_window(11, 15);
  std::size_t consumed = 0;
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer);
    go_on_answer = answer;
    asked = 0;
    const scan_result r = scan(k.stream, 4096, &consumed, 1U << 10);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(r.sure, answer);
    EXPECT_EQ(r.stopped, 1 - answer);
    if (answer == 1) {
      EXPECT_EQ(r.max_distance, (1U << 10) + 64U);
    }
  }
  asked = 0;
  EXPECT_EQ(scan(k.stream, 4096, &consumed, 1U << 11).sure, 1);
  EXPECT_EQ(asked, 0) << "a window holding every distance never asks";
  go_on_answer = 1;
}

TEST(WindowScan, WindowOfADistance) {
  const auto window_of_distance = [](std::uint32_t d) {
    return chunkmend::smallest_window_bits(d, chunkmend::WINDOW_NONE);
  };
  EXPECT_EQ(window_of_distance(0), 8);
  EXPECT_EQ(window_of_distance(256), 8);
  EXPECT_EQ(window_of_distance(257), 9);
  EXPECT_EQ(window_of_distance(16384), 14);
  EXPECT_EQ(window_of_distance(16385), 15);
  EXPECT_EQ(window_of_distance(32768), 15);
  EXPECT_EQ(window_of_distance(32769), 16);
}

} // namespace
