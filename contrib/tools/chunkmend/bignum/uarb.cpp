/*
 * Works digit by digit in place, as on paper. Addition and multiplication walk up from digit 0
 * with a 32-bit running sum whose low half is stored and whose high half is the carry; the right
 * shift walks down instead. The 32-bit forms split their operand into 16-bit halves and apply the
 * high half to the array seen from digit 1. Nothing but the returned count records a number's
 * length, so each result must be passed on to the next call.
 */
#include "bignum/uarb.h"

#include <cassert>
#include <cinttypes>

namespace chunkmend {

namespace {

udigit low16(std::uint32_t value) { return static_cast<udigit>(value & 0xffffU); }

} // namespace

int uarb_set(uarb num, std::uint64_t value) {
  int digits = 0;
  while (value > 0) {
    num[digits++] = static_cast<udigit>(value & 0xffffU);
    value >>= 16;
  }
  return digits;
}

int uarb_copy(uarb dst, uarbc src, int src_digits) {
  int digits = 0;
  for (int i = 0; i < src_digits; ++i) {
    dst[i] = src[i];
    if (src[i] != 0)
      digits = i + 1;
  }
  return digits;
}

int uarb_inc(uarb num, int digits, int addend) {
  // A count below 0 is zero, as for the other operations.
  if (digits < 0)
    digits = 0;
  std::uint32_t carry = static_cast<std::uint32_t>(addend);
  int i = 0;
  for (; i < digits; ++i) {
    carry += num[i];
    num[i] = low16(carry);
    carry >>= 16;
  }
  // What is left of the carry becomes new digits: 0xffff + 1 stores 0, carries 1 and returns count
  // 2.
  while (carry != 0) {
    num[i++] = low16(carry);
    carry >>= 16;
  }
  while (i > 0 && num[i - 1] == 0)
    --i;
  return i;
}

int uarb_add32(uarb num, int digits, std::uint32_t addend) {
  // From zero, a low half of 0 would leave digit 0 unwritten below the high half, so the value is
  // stored whole.
  if (digits <= 0)
    return uarb_set(num, addend);
  digits = uarb_inc(num, digits, low16(addend));
  // The high half lands one digit up: the same addition on the number seen
  // from digit 1.
  return uarb_inc(num + 1, digits - 1, low16(addend >> 16)) + 1;
}

int uarb_mult_digit(uarb acc, int a_digits, uarbc num, int num_digits, udigit digit) {
  if (digit == 0 || num_digits <= 0)
    return a_digits;
  // 65535 + 65535 * 65535 + 65535 is exactly 2^32 - 1: the sum never wraps.
  std::uint32_t carry = 0;
  int i = 0;
  while (i < num_digits || carry != 0) {
    std::uint32_t sum = carry;
    if (i < a_digits)
      sum += acc[i];
    if (i < num_digits)
      sum += static_cast<std::uint32_t>(num[i]) * digit;
    acc[i] = low16(sum);
    carry = sum >> 16;
    ++i;
  }
  // The loop may end below the top of acc, whose higher digits then still count.
  return i > a_digits ? i : a_digits;
}

int uarb_mult32(uarb acc, int a_digits, uarbc num, int num_digits, std::uint32_t factor) {
  if (num_digits <= 0 || factor == 0)
    return a_digits;
  a_digits = uarb_mult_digit(acc, a_digits, num, num_digits, low16(factor));
  const udigit high = low16(factor >> 16);
  if (high != 0) {
    // A zero accumulator with a zero low half: digit 0 was never written, yet
    // it lies below the digits the high half produces.
    if (a_digits == 0)
      acc[0] = 0;
    a_digits = uarb_mult_digit(acc + 1, a_digits - 1, num, num_digits, high) + 1;
  }
  return a_digits;
}

int uarb_shift(uarb num, int digits, int right_shift) {
  assert(right_shift >= 1 && right_shift <= 15);
  // A count below 0 is zero, as for the other operations.
  if (digits < 0)
    digits = 0;
  const auto shift = static_cast<unsigned>(right_shift);
  unsigned carry = 0;
  // From the top down, so that bits leaving one digit enter the next below: 0x10000 >> 1 empties
  // digit 1, carries 0x8000 into digit 0 and returns count 1.
  for (int i = digits - 1; i >= 0; --i) {
    const unsigned old = num[i];
    const auto temp = static_cast<udigit>((old >> shift) | carry);
    carry = (old << (16U - shift)) & 0xffffU;
    num[i] = temp;
    if (temp == 0 && i == digits - 1)
      --digits;
  }
  return digits;
}

int uarb_cmp(uarbc left, int left_digits, uarbc right, int right_digits) {
  // Without leading zeros the longer number is the larger, so digits are compared for equal counts
  // alone.
  if (left_digits < right_digits)
    return -1;
  if (left_digits > right_digits)
    return 1;
  for (int i = left_digits - 1; i >= 0; --i) {
    if (left[i] < right[i])
      return -1;
    if (left[i] > right[i])
      return 1;
  }
  return 0;
}

void uarb_printx(uarbc num, int digits, std::FILE *stream) {
  if (digits <= 0)
    return;
  int i = digits - 1;
  while (i >= 0 && num[i] == 0)
    --i;
  if (i < 0) {
    std::fputs("0x0", stream);
    return;
  }
  std::fprintf(stream, "0x%x", static_cast<unsigned>(num[i]));
  while (--i >= 0)
    std::fprintf(stream, "%.4x", static_cast<unsigned>(num[i]));
}

void uarb_print(uarbc num, int digits, std::FILE *stream) {
  if (digits > 4) {
    uarb_printx(num, digits, stream);
    return;
  }
  std::uint64_t value = 0;
  // Four digits fill the 64 bits exactly.
  for (int i = digits - 1; i >= 0; --i)
    value = (value << 16) | num[i];
  std::fprintf(stream, "%" PRIu64, value);
}

} // namespace chunkmend
