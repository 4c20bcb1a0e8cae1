// The first two headers the read hook checks itself: the signature and IHDR.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream_support.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::be32;
using fixture::chunk;
using fixture::concat;
using fixture::signature;
using namespace stream_test;

Bytes good_file() {
  fixture::ImageSpec s;
  return fixture::make_png(s);
}

// Takes the bytes by value, so the shared kGood stays intact from case to case. at() throws for an
// index past the end instead of writing there.
Bytes changed(Bytes b, std::size_t at, std::uint8_t v) {
  b.at(at) = v;
  return b;
}

struct HookCase {
  const char *name;
  Bytes input;
  const char *type;  // first ERR field; empty where the file gives none
  // The status as the ERR line prints it. The exit status has FILE_ERR on top, so a case with 0
  // here still expects a failing exit.
  int printed_status;
  const char *code;
  const char *message;
  Bytes output;  // what was handed to the decoder before the stop
};

class HookFailure : public ::testing::TestWithParam<HookCase> {};

TEST_P(HookFailure, ErrLineAndOutput) {
  const HookCase &c = GetParam();
  EXPECT_FALSE(process(c.input).out_exists) << "no regular output for a file that stopped";
  // A second run on the same input, since the first leaves no output to look at; this one shows
  // the bytes passed on before the stop.
  Processed p = process_streamed(c.input);
  EXPECT_EQ(p.run.status, c.printed_status | FILE_ERR);
  const std::vector<std::string> lines = p.run.out_lines();
  ASSERT_EQ(lines.size(), 1u) << p.run.out;
  std::string expected = err_line(c.type, c.printed_status, c.code, c.message, p.in_name);
  // With no type, err_line's text has to start at the first space for this to match, so whatever
  // the program prints ahead of that space is left unchecked.
  if (*c.type == '\0') {
    // Compare from the first space on.
    const std::size_t cut = lines[0].find(' ');
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(lines[0].substr(cut), expected);
  } else {
    EXPECT_EQ(lines[0], expected);
  }
  ASSERT_TRUE(p.out_exists);
  EXPECT_TRUE(p.out == c.output);
}

const Bytes kGood = good_file();
const Bytes kGama = chunk("gAMA", be32(45455));

// The signature fills bytes 0 to 7 and the big-endian IHDR length bytes 8 to 11, so index 11 is
// its low byte: 11 and 14 miss the required 13 on either side. prefix(kGood, 15) is the signature
// plus 7 bytes, one short of a chunk header. The output column is empty when the signature is
// wrong or cut, and is exactly the signature when the fault comes after it.
INSTANTIATE_TEST_SUITE_P(
    ReadHook, HookFailure,
    ::testing::Values(
        HookCase{"signature_first_byte", changed(kGood, 0, 0x8A), "", 0, "libpng", "not_a_PNG_(signature)", {}},
        // a file that went through a text-mode line-ending conversion
        HookCase{"signature_crlf_byte", changed(kGood, 4, 0x0A), "", 0, "libpng", "not_a_PNG_(signature)", {}},
        HookCase{"signature_last_byte", changed(kGood, 7, 0x0D), "", 0, "libpng", "not_a_PNG_(signature)", {}},
        HookCase{"first_chunk_gAMA", concat({signature(), kGama, Bytes(kGood.begin() + 8, kGood.end())}),
                 "gAMA", 0, "libpng", "not_a_PNG_(IHDR)", signature()},
        HookCase{"IHDR_length_11", changed(kGood, 11, 11), "IHDR", 0, "libpng", "not_a_PNG_(IHDR)", signature()},
        HookCase{"IHDR_length_14", changed(kGood, 11, 14), "IHDR", 0, "libpng", "not_a_PNG_(IHDR)", signature()},
        HookCase{"signature_only", signature(), "", TRUNC, "read", "not_a_PNG_(too_short)", signature()},
        HookCase{"signature_and_7_bytes", prefix(kGood, 15), "", TRUNC, "read", "not_a_PNG_(too_short)", signature()},
        HookCase{"five_bytes", prefix(kGood, 5), "", TRUNC, "read", "not_a_PNG_(too_short)", {}},
        HookCase{"empty", {}, "", TRUNC, "read", "not_a_PNG_(too_short)", {}}),
    [](const ::testing::TestParamInfo<HookCase> &info) { return std::string(info.param.name); });

} // namespace
