// The self-check's fixtures: their known results are those of zlib's
// one-byte inflate() (zfix::zlib_trace), they tell a looser distance check
// from the exact one, the block decoder passes them, and any wrong
// expectation makes the check fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "zcheck/back_check.h"
#include "zstream.h"

namespace {

using chunkmend::back_fixture;
using chunkmend::back_fixture_count;
using chunkmend::back_fixtures;
using fixture::Bytes;

// The fixture as a whole zlib stream declaring its window.
Bytes stream_place(const back_fixture &f) {
  std::vector<std::uint8_t> body(chunkmend::BACK_FIXTURE_MAX);
  body.resize(chunkmend::back_fixture_bytes(&f, body.data()));
  Bytes s = {static_cast<std::uint8_t>(0x08 | ((f.window_bits - 8) << 4)), 0};
  fixture::fix_fcheck(s);
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

std::string name(std::size_t i) {
  const back_fixture &f = back_fixtures[i];
  return "fixture " + std::to_string(i) + ": " + std::to_string(f.literals) + " literals, match " +
         std::to_string(f.length) + "/" + std::to_string(f.distance) + ", window " + std::to_string(f.window_bits);
}

TEST(BackCheck, KnownResultsAreTheOneByteInflates) {
  for (std::size_t i = 0; i < back_fixture_count; ++i) {
    SCOPED_TRACE(name(i));
    const back_fixture &f = back_fixtures[i];
    zfix::Trace t = zfix::zlib_trace(stream_place(f));
    const int rc = t.rc == Z_STREAM_END || t.rc == Z_DATA_ERROR ? t.rc : Z_BUF_ERROR;
    EXPECT_EQ(rc, f.rc);
    EXPECT_EQ(t.msg, f.msg == nullptr ? "" : f.msg);
    EXPECT_EQ(t.consumed, f.consumed + 2UL);
    EXPECT_EQ(t.produced, f.produced);
  }
}

// A plain inflate() into one large buffer accepts some fixtures that the
// one-byte pass rejects: they are the ones that matter.
TEST(BackCheck, FixturesSeparateALooserCheck) {
  int separated = 0;
  for (std::size_t i = 0; i < back_fixture_count; ++i) {
    Bytes s = stream_place(back_fixtures[i]);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    ASSERT_EQ(inflateInit2(&z, 0), Z_OK);
    std::vector<std::uint8_t> out(1 << 16);
    z.next_in = s.data();
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    if (rc == Z_STREAM_END && back_fixtures[i].rc != Z_STREAM_END) ++separated;
    inflateEnd(&z);
  }
  EXPECT_GE(separated, 3);
}

TEST(BackCheck, BlockDecoderPasses) {
  EXPECT_EQ(chunkmend::back_self_check(back_fixtures, back_fixture_count), 1);
}

TEST(BackCheck, AnyWrongExpectationFails) {
  const std::vector<std::pair<std::string, void (*)(back_fixture &)>> wrong = {
      {"verdict", [](back_fixture &f) { f.rc = f.rc == Z_STREAM_END ? Z_DATA_ERROR : Z_STREAM_END; }},
      {"message", [](back_fixture &f) { f.msg = f.msg == nullptr ? "invalid distance too far back" : nullptr; }},
      {"consumed", [](back_fixture &f) { ++f.consumed; }},
      {"produced", [](back_fixture &f) { --f.produced; }},
  };
  for (const auto &[what, change] : wrong) {
    for (std::size_t i = 0; i < back_fixture_count; ++i) {
      // Of the looser decoder only its bound is known: whether it ends, and
      // its counts where it does.
      const back_fixture &f = back_fixtures[i];
      if (f.loose && what != "verdict" && (f.rc != Z_STREAM_END || what == "message")) continue;
      std::vector<back_fixture> table(back_fixtures, back_fixtures + back_fixture_count);
      change(table[i]);
      EXPECT_EQ(chunkmend::back_self_check(table.data(), table.size()), 0) << what << ", " << name(i);
    }
  }
}

} // namespace
