/*
 * Tests the uarb arithmetic, comparison and printing on numbers stored as 16-bit digits, lowest
 * first, with the digit count kept apart. Tables of fixed cases pin the edges, such as long
 * carries, count 0 and leading zeros. A random test then computes the same results in unsigned
 * __int128 and compares. The buffers are filled with a marker digit before a number is put in, so
 * a write above the allowed digits shows up as a changed marker.
 */
#include "bignum/uarb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace chunkmend;

// __extension__ keeps GCC and Clang from warning about this non-standard type in pedantic builds.
__extension__ typedef unsigned __int128 u128;

// Stands for the scrub bytes a record holds above a number's count.
constexpr udigit GARBAGE = 0xa5a5;
// Must exceed the largest capacity under test, or no marker digits are left to check. The widest
// number built here has 8 digits (128 bits), and the largest capacity passed to expect_result is
// 7.
constexpr int ROOM = 12;

// The digits are copied without a bounds check, so a case may list at most ROOM of them.
struct Buffer {
  udigit d[ROOM];
  explicit Buffer(const std::vector<udigit> &digits) {
    std::fill(d, d + ROOM, GARBAGE);
    std::copy(digits.begin(), digits.end(), d);
  }
};

std::string hex128(u128 v) {
  static const char xdigit[] = "0123456789abcdef";
  std::string s;
  // The do loop runs once even for 0, which gives "0x0" and not a bare "0x".
  do {
    s.insert(s.begin(), xdigit[static_cast<unsigned>(v & 0xf)]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

// Lists the digits lowest first, so {5, 0} reads "{0005,0000}" and differs from "{0005}".
// Comparing these texts checks the count as well as the value. Count 0 gives "{}".
std::string digits_text(const udigit *d, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // Needs 6 bytes at most: a comma, four hex digits and the NUL.
    char b[8];
    std::snprintf(b, sizeof b, "%s%04x", i ? "," : "", static_cast<unsigned>(d[i]));
    s += b;
  }
  return "{" + s + "}";
}

using printer = void (*)(uarbc, int, std::FILE *);

std::string printed(printer fn, const udigit *d, int n) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *stream = open_memstream(&text, &size);
  if (stream == nullptr) {
    ADD_FAILURE() << "open_memstream failed";
    return {};
  }
  fn(d, n, stream);
  // The stream must be closed before text and size are read, since open_memstream brings them up
  // to date only on a flush or close. The buffer then belongs to the caller, hence the free below.
  std::fclose(stream);
  std::string s(text, size);
  std::free(text);
  return s;
}

// ---------------------------------------------------------------------------
// Fixed cases: each runs one operation on the digits `in` (count = in.size(),
// so inputs may carry leading zeros) with garbage above them.

const udigit FIVE[] = {5};
const udigit ALL_ONES_32[] = {0xffff, 0xffff};
const udigit ONE[] = {1};

struct ArithCase {
  const char *name;
  std::vector<udigit> in;
  // Gets the buffer and the input count, and returns the new count. The set cases ignore the
  // count, as they overwrite the number.
  std::function<int(uarb, int)> op;
  std::vector<udigit> want;
};

// The wanted digits are lowest first and without leading zeros. For the largest mult_digit
// product, 0xffffffff * 0xffff = 0xfffeffff0001, which is stored as {0x0001, 0xffff, 0xfffe}. In
// the last mult32 case x + x*x with x = 2^32-1 equals x * 2^32, so the two low digits are 0.
// Shifting 0xffff80000001 right by 1 gives 0x7fffc0000000.
const ArithCase ARITH_CASES[] = {
    {"set 0 is count 0", {}, [](uarb n, int) { return uarb_set(n, 0); }, {}},
    {"set 2^64-1", {}, [](uarb n, int) { return uarb_set(n, ~std::uint64_t{0}); },
     {0xffff, 0xffff, 0xffff, 0xffff}},
    {"set 2^32", {}, [](uarb n, int) { return uarb_set(n, std::uint64_t{1} << 32); }, {0, 0, 1}},

    {"inc carries out of one digit", {0xffff}, [](uarb n, int c) { return uarb_inc(n, c, 1); },
     {0, 1}},
    {"inc carries through every digit", {0xffff, 0xffff, 0xffff},
     [](uarb n, int c) { return uarb_inc(n, c, 1); }, {0, 0, 0, 1}},
    {"inc of count 0", {}, [](uarb n, int c) { return uarb_inc(n, c, 0xffff); }, {0xffff}},
    {"inc of 0 by 0 stays count 0", {}, [](uarb n, int c) { return uarb_inc(n, c, 0); }, {}},
    {"inc normalises leading zeros", {5, 0, 0}, [](uarb n, int c) { return uarb_inc(n, c, 0); },
     {5}},

    {"add32 on count 0 is set", {}, [](uarb n, int c) { return uarb_add32(n, c, 0x12345678); },
     {0x5678, 0x1234}},
    {"add32 2^16+1 to 2^32-1", {0xffff, 0xffff},
     [](uarb n, int c) { return uarb_add32(n, c, 0x10001); }, {0, 1, 1}},
    {"add32 low half carries through three digits", {0xffff, 0xffff, 0xffff},
     [](uarb n, int c) { return uarb_add32(n, c, 1); }, {0, 0, 0, 1}},
    {"add32 high half carries", {0, 0xffff},
     [](uarb n, int c) { return uarb_add32(n, c, 0x10000); }, {0, 0, 1}},
    {"add32 to one digit with a high half only", {7},
     [](uarb n, int c) { return uarb_add32(n, c, 0xabcd0000); }, {7, 0xabcd}},

    {"mult_digit by 0 leaves acc", {1, 2},
     [](uarb n, int c) { return uarb_mult_digit(n, c, ALL_ONES_32, 2, 0); }, {1, 2}},
    {"mult_digit of count-0 num leaves acc", {1, 2},
     [](uarb n, int c) { return uarb_mult_digit(n, c, ALL_ONES_32, 0, 9); }, {1, 2}},
    {"mult_digit largest product", {},
     [](uarb n, int c) { return uarb_mult_digit(n, c, ALL_ONES_32, 2, 0xffff); },
     {0x0001, 0xffff, 0xfffe}},
    {"mult_digit carry runs through acc above num", {0xffff, 0xffff, 0xffff},
     [](uarb n, int c) { return uarb_mult_digit(n, c, ONE, 1, 1); }, {0, 0, 0, 1}},
    {"mult_digit acc shorter than num", {3},
     [](uarb n, int c) { return uarb_mult_digit(n, c, ALL_ONES_32, 2, 2); }, {1, 0, 2}},

    {"mult32 factor 2^16 into zero acc", {},
     [](uarb n, int c) { return uarb_mult32(n, c, FIVE, 1, 0x10000); }, {0, 5}},
    {"mult32 factor 2^16+1 into zero acc", {},
     [](uarb n, int c) { return uarb_mult32(n, c, FIVE, 1, 0x10001); }, {5, 5}},
    {"mult32 factor 0 leaves acc", {4}, [](uarb n, int c) { return uarb_mult32(n, c, FIVE, 1, 0); },
     {4}},
    {"mult32 count-0 num leaves acc", {4},
     [](uarb n, int c) { return uarb_mult32(n, c, FIVE, 0, 3); }, {4}},
    {"mult32 (2^32-1) + (2^32-1)^2", {0xffff, 0xffff},
     [](uarb n, int c) { return uarb_mult32(n, c, ALL_ONES_32, 2, 0xffffffff); },
     {0, 0, 0xffff, 0xffff}},

    {"shift drops the top digit", {0, 1}, [](uarb n, int c) { return uarb_shift(n, c, 3); },
     {0x2000}},
    {"shift drops every digit", {7}, [](uarb n, int c) { return uarb_shift(n, c, 3); }, {}},
    {"shift by 15 moves bits across digits", {0, 0, 1},
     [](uarb n, int c) { return uarb_shift(n, c, 15); }, {0, 2}},
    {"shift by 1 keeps a full top digit", {0x0001, 0x8000, 0xffff},
     [](uarb n, int c) { return uarb_shift(n, c, 1); }, {0x0000, 0xc000, 0x7fff}},
    {"shift normalises leading zeros", {8, 0, 0}, [](uarb n, int c) { return uarb_shift(n, c, 3); },
     {1}},
};

TEST(UarbArithmetic, FixedCases) {
  for (const ArithCase &c : ARITH_CASES) {
    SCOPED_TRACE(c.name);
    Buffer b(c.in);
    const int count = c.op(b.d, static_cast<int>(c.in.size()));
    EXPECT_EQ(digits_text(b.d, count),
              digits_text(c.want.data(), static_cast<int>(c.want.size())));
    // Nothing above the input and the result may be written.
    const std::size_t top = std::max(c.in.size(), c.want.size());
    // For {0xffff} plus 1 the result has two digits, so digits 2 to 11 must still hold the marker.
    for (std::size_t i = top; i < ROOM; ++i)
      EXPECT_EQ(b.d[i], GARBAGE) << "digit " << i << " written";
  }
}

TEST(UarbArithmetic, CopyCopiesEveryDigit) {
  const udigit src[3] = {5, 0, 0};
  Buffer dst({0x1111, 0x2222, 0x3333});
  // The count returned is normalised to 1, yet three digits are copied. The fourth digit is
  // printed as well, to show that the copy stopped there.
  EXPECT_EQ(uarb_copy(dst.d, src, 3), 1);
  EXPECT_EQ(digits_text(dst.d, 4), "{0005,0000,0000,a5a5}");
}

TEST(UarbCompare, FixedCases) {
  struct Case {
    const char *name;
    std::vector<udigit> left, right;
    int want;
  };
  // The operands have no leading zeros, so a higher count means a larger number: {0, 1} is 65536
  // and beats {0xffff}, which is 65535.
  const Case cases[] = {
      {"longer wins though its digits are smaller", {0, 1}, {0xffff}, 1},
      {"shorter loses though its digits are larger", {0xffff}, {0, 1}, -1},
      {"zero against one digit", {}, {1}, -1},
      {"zero equals zero", {}, {}, 0},
      {"equal five digits", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 0},
      {"top digit decides", {0xffff, 1}, {0, 2}, -1},
      {"lowest digit decides", {3, 9, 9}, {2, 9, 9}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Buffer l(c.left), r(c.right);
    EXPECT_EQ(uarb_cmp(l.d, static_cast<int>(c.left.size()), r.d, static_cast<int>(c.right.size())),
              c.want);
  }
}

TEST(UarbPrint, FixedCases) {
  struct Case {
    const char *name;
    printer fn;
    std::vector<udigit> digits;
    const char *want;
  };
  // The expected text shows the rules: uarb_print gives decimal up to 2^64-1 and hex from five
  // digits on, so {1, 2} is 2*65536+1 = 131073. uarb_printx gives nothing for count 0, but "0x0"
  // for digits that are all zero.
  const Case cases[] = {
      {"print of count 0", uarb_print, {}, "0"},
      {"print of 2^64-1 in decimal", uarb_print, {0xffff, 0xffff, 0xffff, 0xffff},
       "18446744073709551615"},
      {"print of 2^64 in hex", uarb_print, {0, 0, 0, 0, 1}, "0x10000000000000000"},
      {"print of five digits", uarb_print, {0xabcd, 0, 0, 0, 1}, "0x1000000000000abcd"},
      {"print of two digits", uarb_print, {1, 2}, "131073"},
      {"printx of five zero digits", uarb_printx, {0, 0, 0, 0, 0}, "0x0"},
      {"printx of count 0", uarb_printx, {}, ""},
      {"printx pads lower digits only", uarb_printx, {0x0001, 0x00ab}, "0xab0001"},
      {"printx skips leading zero digits", uarb_printx, {0x0f00, 0, 0}, "0xf00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b(c.digits);
    EXPECT_EQ(printed(c.fn, b.d, static_cast<int>(c.digits.size())), c.want);
  }
}

TEST(UarbDeathTest, ShiftOutsideRangeAsserts) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  udigit n[1] = {1};
  // The pattern is matched against what the dying child writes to stderr, so it must follow the
  // text of the assertion in uarb_shift. The two calls sit just outside the range, at 0 and 16.
  EXPECT_DEATH((void)uarb_shift(n, 1, 0), "right_shift >= 1 && right_shift <= 15");
  EXPECT_DEATH((void)uarb_shift(n, 1, 16), "right_shift >= 1 && right_shift <= 15");
#endif
}

// ---------------------------------------------------------------------------
// Every operation against unsigned __int128 on random operands of up to four
// digits, weighted towards the all-ones and power-of-two values that make
// carries run furthest.

class Random {
 public:
  explicit Random(std::uint64_t seed) : gen_(seed) {}
  // Returns a number from 0 to n - 1. n must be at least 1, since 0 - 1 would wrap to the largest
  // 64-bit value.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(gen_);
  }
  std::uint64_t value(unsigned max_bits) {
    // The bit length is drawn first, so short numbers and zero come up often. Plain 64-bit draws
    // would nearly all have four digits.
    const auto bits = static_cast<unsigned>(below(max_bits + 1));
    // A shift by 64 is undefined for a 64-bit type, so the full mask is a case of its own.
    const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    // With 17 bits, one draw in four gives 0x1ffff, one in four gives 0x10000, and the other half
    // are random values below 2^17.
    switch (below(4)) {
    case 0:
      return mask;
    case 1:
      return bits == 0 ? 0 : std::uint64_t{1} << (bits - 1);
    default:
      return gen_() & mask;
    }
  }

 private:
  std::mt19937_64 gen_;
};

// Builds a number from its value: 0x10005 becomes d = {5, 1} with n = 2, and with pad 1 it becomes
// {5, 1, 0} with n = 3. Zero has n = 0 and leaves the marker in the whole array.
struct Num {
  udigit d[ROOM];
  int n = 0;
  // With `pad` extra zero digits the number is not in normal form.
  explicit Num(u128 v, int pad = 0) {
    std::fill(d, d + ROOM, GARBAGE);
    while (v != 0) {
      d[n++] = static_cast<udigit>(v & 0xffff);
      v >>= 16;
    }
    for (int i = 0; i < pad; ++i)
      d[n++] = 0;
  }
};

// Goes from the top digit down, shifting 16 bits a step. More than 8 digits would push the top
// ones out of the 128 bits.
u128 value_of(const udigit *d, int n) {
  u128 v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 16) | d[i];
  return v;
}

// The count a normalised result must have: 0 for 0, 1 for 0xffff, 2 for 0x10000.
int normal_count(u128 v) {
  int n = 0;
  for (; v != 0; v >>= 16)
    ++n;
  return n;
}

// The result is exactly `want`, in normal form, and nothing at or above the
// capacity the caller had to provide was written.
void expect_result(const Num &num, int count, u128 want, int capacity) {
  EXPECT_EQ(count, normal_count(want));
  EXPECT_TRUE(value_of(num.d, count) == want)
      << hex128(value_of(num.d, count)) << " != " << hex128(want);
  for (int i = capacity; i < ROOM; ++i)
    EXPECT_EQ(num.d[i], GARBAGE) << "digit " << i << " beyond capacity " << capacity;
}

TEST(UarbArithmetic, MatchesInt128) {
  // The seed is fixed, so a failure comes back on the next run with the same standard library.
  Random rnd(0x5eed'0000'0005'0001ULL);
  for (int iter = 0; iter < 20000; ++iter) {
    // Both values stay below 2^64 but are held in 128 bits, so the sums and products below, at
    // most about 2^96, cannot wrap.
    const u128 a = rnd.value(64);
    const u128 b = rnd.value(64);
    const auto pad = static_cast<int>(rnd.below(3));
    SCOPED_TRACE("a=" + hex128(a) + " b=" + hex128(b) + " pad=" + std::to_string(pad));

    {
      Num x(0);
      expect_result(x, uarb_set(x.d, static_cast<std::uint64_t>(a)), a, 4);
    }
    {
      const Num src(a, pad);
      Num dst(0);
      // The capacity is src.n, padding included, because leading zeros are copied too. The next
      // line checks those digits, which the normalised count leaves out.
      expect_result(dst, uarb_copy(dst.d, src.d, src.n), a, src.n);
      EXPECT_EQ(digits_text(dst.d, src.n), digits_text(src.d, src.n));
    }
    {
      Num x(a, pad);
      const auto addend = static_cast<udigit>(b);
      // One digit more than the input is allowed, for a carry out of the top.
      expect_result(x, uarb_inc(x.d, x.n, addend), a + addend, x.n + 1);
    }
    {
      Num x(a);
      const auto addend = static_cast<std::uint32_t>(b);
      // The addend can fill two digits even when x is shorter, hence the max with 2 before the
      // carry digit.
      expect_result(x, uarb_add32(x.d, x.n, addend), a + addend, std::max(x.n, 2) + 1);
    }
    {
      Num acc(a);
      const Num num(b);
      const auto digit = static_cast<udigit>(rnd.value(16));
      const int count = uarb_mult_digit(acc.d, acc.n, num.d, num.n, digit);
      expect_result(acc, count, a + b * digit, std::max(acc.n, num.n) + 1);
      EXPECT_TRUE(value_of(num.d, num.n) == b) << "num changed";
    }
    {
      Num acc(a);
      const Num num(b);
      const auto factor = static_cast<std::uint32_t>(rnd.value(32));
      const int count = uarb_mult32(acc.d, acc.n, num.d, num.n, factor);
      // A 32-bit factor adds up to two digits to num, and the sum with acc can carry into one
      // more.
      expect_result(acc, count, a + b * factor, std::max(acc.n, num.n + 2) + 1);
      EXPECT_TRUE(value_of(num.d, num.n) == b) << "num changed";
    }
    {
      Num x(a, pad);
      const auto s = static_cast<int>(1 + rnd.below(15));
      expect_result(x, uarb_shift(x.d, x.n, s), a >> s, x.n);
    }
    {
      // A third of the rounds compare a with itself and a third with a plus 0 to 255. Unrelated
      // values would seldom be equal or differ only in the lowest digit.
      const u128 right = rnd.below(3) == 0 ? a : (rnd.below(2) ? a + (b & 0xff) : b);
      const Num l(a), r(right);
      const int want = a < right ? -1 : (a > right ? 1 : 0);
      EXPECT_EQ(uarb_cmp(l.d, l.n, r.d, r.n), want) << hex128(right);
    }
    {
      const Num x(a);
      EXPECT_EQ(printed(uarb_print, x.d, x.n), std::to_string(static_cast<std::uint64_t>(a)));
      // Puts a in the upper 64 bits, which reaches numbers of five to eight digits. Zero is
      // expected as empty text, since count 0 prints nothing with uarb_printx.
      const Num wide(a << 64 | b);
      EXPECT_EQ(printed(uarb_printx, wide.d, wide.n), wide.n == 0 ? "" : hex128(a << 64 | b));
    }
    // Stops at the first bad round, so one fault does not fill the log with thousands of reports.
    if (::testing::Test::HasFailure())
      break;
  }
}

} // namespace
