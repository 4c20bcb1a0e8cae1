// The chunk type test and the look-ahead ring word, called directly.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "png/chunk.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using chunkmend::chunk_type_valid;
using chunkmend::get32;

std::uint32_t word(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

bool is_upper(unsigned b) { return b >= 0x41 && b <= 0x5A; }
bool is_letter(unsigned b) { return is_upper(b) || (b >= 0x61 && b <= 0x7A); }

struct TypeCase {
  const char *name;
  std::uint32_t type;
  bool valid;
};

class NamedTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(NamedTypes, Verdict) { EXPECT_EQ(chunk_type_valid(GetParam().type), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    ChunkType, NamedTypes,
    ::testing::Values(TypeCase{"IHDR", word("IHDR"), true}, TypeCase{"IDAT", word("IDAT"), true},
                      TypeCase{"tEXt", word("tEXt"), true}, TypeCase{"teXt", word("teXt"), true},
                      TypeCase{"zzZz", word("zzZz"), true}, TypeCase{"AAAA", word("AAAA"), true},
                      // third letter lower case
                      TypeCase{"IHdR", word("IHdR"), false},
                      TypeCase{"digit_first", word("1HDR"), false},
                      TypeCase{"digit_last", word("IHD9"), false},
                      TypeCase{"space_second", word("I DR"), false},
                      TypeCase{"space_third", word("IH R"), false},
                      // just past the letters, and the case-folded neighbours of them
                      TypeCase{"brace_first", word("{HDR"), false},
                      TypeCase{"at_sign_last", word("IHD@"), false},
                      TypeCase{"bracket_third", word("IH[R"), false},
                      TypeCase{"backtick_fourth", word("IHD`"), false},
                      TypeCase{"high_bit_letter", 0xC9484452, false}, // 'I' | 0x80 first
                      TypeCase{"byte_above_7A", 0x4948447B, false},
                      TypeCase{"byte_FF", 0x494844FF, false}, TypeCase{"zero", 0, false},
                      TypeCase{"all_ones", 0xFFFFFFFF, false}),
    [](const ::testing::TestParamInfo<TypeCase> &info) { return std::string(info.param.name); });

// Branch-free word arithmetic is easy to get wrong in one corner (a borrow
// between bytes, a bound off by one), so every word is compared with the
// plain per-byte rule (seconds here, about half a minute instrumented).
TEST(ChunkType, EqualsPerByteRuleOnEveryWord) {
  bool letter[256], upper[256];
  for (unsigned b = 0; b < 256; ++b) {
    letter[b] = is_letter(b);
    upper[b] = is_upper(b);
  }
  std::uint64_t mismatches = 0, valid = 0;
  std::uint32_t first_mismatch = 0;
  for (std::uint64_t w = 0; w <= 0xFFFFFFFFULL; ++w) {
    const std::uint32_t t = static_cast<std::uint32_t>(w);
    const bool expected = letter[t >> 24] & letter[(t >> 16) & 0xFF] & upper[(t >> 8) & 0xFF] &
                          letter[t & 0xFF];
    const bool got = chunk_type_valid(t);
    valid += got;
    if (got != expected && mismatches++ == 0) first_mismatch = t;
  }
  EXPECT_EQ(mismatches, 0u) << "first at 0x" << std::hex << first_mismatch;
  EXPECT_EQ(valid, 52ull * 52 * 26 * 52);
}

// The registered names, as the standard and the extensions register them,
// and names one bit from them that are not.
TEST(ChunkType, RegisteredNamesAndTheirNeighbours) {
  const char *registered[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB",
                              "cICP", "mDCV", "cLLI", "tEXt", "zTXt", "iTXt", "bKGD", "hIST", "pHYs", "sPLT",
                              "eXIf", "tIME", "acTL", "fcTL", "fdAT", "oFFs", "pCAL", "sCAL", "sTER", "gIFg",
                              "gIFx", "gIFt", "fRAc", "dSIG"};
  int count = 0;
  for (const char *name : registered) {
    char n[5] = {name[0], name[1], name[2], name[3], 0};
    const std::uint32_t t = word(n);
    EXPECT_TRUE(chunkmend::chunk_type_registered(t)) << name;
    EXPECT_TRUE(chunk_type_valid(t)) << name;
    ++count;
    // No registered name is one bit from another.
    for (unsigned bit = 0; bit < 32; ++bit)
      EXPECT_FALSE(chunkmend::chunk_type_registered(t ^ (1U << bit))) << name << " bit " << bit;
  }
  EXPECT_EQ(count, 34);
  for (const char *name : {"cLLi", "mDCv", "gAMa", "IDAt", "prIv", "tEXT", "iDAT"}) {
    char n[5] = {name[0], name[1], name[2], name[3], 0};
    EXPECT_FALSE(chunkmend::chunk_type_registered(word(n))) << name;
  }
}

struct RingCase {
  unsigned offset;
  std::uint32_t expected;
};

TEST(ChunkType, RingWordWrapsModuloEight) {
  const std::uint8_t ring[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
  const RingCase cases[] = {{0, 0x10213243}, {4, 0x54657687}, {5, 0x65768710},
                            {7, 0x87102132}, {8, 0x10213243}, {13, 0x65768710}};
  for (const RingCase &c : cases)
    EXPECT_EQ(get32(ring, c.offset), c.expected) << "offset " << c.offset;
}

} // namespace
