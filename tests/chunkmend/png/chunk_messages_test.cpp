/*
 * Checks the wording of the repair and error messages by comparing complete strings. Each table
 * row pairs a call that builds a message with the exact text expected, and one parameterized test
 * body runs for each row.
 */
#include "report/chunk_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using namespace chunkmend;

// Twenty decimal digits, the most a 64-bit unsigned value can take.
constexpr std::uint64_t FAR = 18446744073709551615ULL; // the largest offset a text may show
// The type's four ASCII bytes with the first letter highest: 0x63 'c', 0x4C 'L', 0x4C 'L', 0x69
// 'i'.
constexpr std::uint32_t CHUNK_cLLi = 0x634C4C69;

struct TextCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char *name;
  // Holds the call, not its result, so the message is built inside the running test.
  std::function<chunk_text()> make;
  std::string want;
};

class ChunkText : public ::testing::TestWithParam<TextCase> {};

// Each text in full, at the widest numbers it can show: a buffer too small
// would cut the message short.
TEST_P(ChunkText, IsTheWholeMessage) {
  const TextCase &c = GetParam();
  // The temporary message lives until the end of this full expression, so the string is copied
  // from it in time.
  EXPECT_EQ(std::string(c.make().text), c.want);
}

// The two lengths in length_widest differ, so swapped arguments would fail. In the crc rows, type
// 0 gives no "it fits" suffix and true adds the "skipped: " prefix; all four combinations appear.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChunkText,
    ::testing::Values(
        TextCase{"bit_in_data", [] { return text_bit_restored("bad CRC: ", 0, 41); },
                 "bad CRC: bit 0 of byte 41 restored"},
        TextCase{"signature_bit_far", [] { return text_bit_restored("signature: ", 7, FAR); },
                 "signature: bit 7 of byte 18446744073709551615 restored"},
        TextCase{"byte_small_mask", [] { return text_byte_restored(33, 0x05); },
                 "bad CRC: byte 33 restored (it differed by 0x05)"},
        TextCase{"byte_far", [] { return text_byte_restored(FAR, 0xff); },
                 "bad CRC: byte 18446744073709551615 restored (it differed by 0xff)"},
        TextCase{"length_bit_far", [] { return text_length_bit_restored(7, FAR); },
                 "length: bit 7 of byte 18446744073709551615 restored"},
        TextCase{"length_widest", [] { return text_bad_length(4294967295U, 4294967294U); },
                 "bad length: 4294967295, found 4294967294 by the CRC"},
        TextCase{"length_zero", [] { return text_bad_length(0, 13); }, "bad length: 0, found 13 by the CRC"},
        TextCase{"crc", [] { return text_bad_crc(0, false); }, "bad CRC"},
        TextCase{"crc_skipped", [] { return text_bad_crc(0, true); }, "skipped: bad CRC"},
        TextCase{"crc_renamed", [] { return text_bad_crc(CHUNK_cLLi, false); }, "bad CRC (it fits the type cLLi)"},
        TextCase{"crc_renamed_skipped", [] { return text_bad_crc(CHUNK_cLLi, true); },
                 "skipped: bad CRC (it fits the type cLLi)"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

} // namespace
