// Unsigned arbitrary-precision numbers.
//
// A number is an array of 16-bit digits, least significant first, passed with
// a separate digit count. Count 0 is zero; digits at and above the count are
// never read and may hold anything. Every operation that changes a number
// returns the new count in normal form (no leading zero digit) when its inputs
// are in normal form; uarb_copy, uarb_inc and uarb_shift normalise whatever
// they are given. No operation allocates or checks capacity: the caller sizes
// the array for the largest result (set: 4 digits; inc: digits+1; add32:
// max(digits,2)+1; mult_digit: max(a_digits,num_digits)+1; mult32:
// max(a_digits,num_digits+2)+1).
#ifndef CHUNKMEND_BIGNUM_UARB_H
#define CHUNKMEND_BIGNUM_UARB_H

#include <cstdint>
#include <cstdio>

namespace chunkmend {

using udigit = std::uint16_t;
using uarb = udigit *;
using uarbc = const udigit *;

// num <- value. Returns 0..4.
[[nodiscard]] int uarb_set(uarb num, std::uint64_t value);
// Copies all src_digits digits (leading zeros included); returns the normal count.
[[nodiscard]] int uarb_copy(uarb dst, uarbc src, int src_digits);
// num <- num + addend, the carry running through every digit.
[[nodiscard]] int uarb_inc(uarb num, int digits, int addend);
// num <- num + addend; a count of 0 or less is uarb_set(addend).
[[nodiscard]] int uarb_add32(uarb num, int digits, std::uint32_t addend);
// acc <- acc + num * digit; num is only read. digit 0 leaves acc alone.
[[nodiscard]] int uarb_mult_digit(uarb acc, int a_digits, uarbc num, int num_digits, udigit digit);
// acc <- acc + num * factor; num is only read. factor 0 leaves acc alone.
[[nodiscard]] int uarb_mult32(uarb acc, int a_digits, uarbc num, int num_digits, std::uint32_t factor);
// num <- num >> right_shift, right_shift 1..15 (asserted).
[[nodiscard]] int uarb_shift(uarb num, int digits, int right_shift);
// -1, 0, 1; both operands must be in normal form.
[[nodiscard]] int uarb_cmp(uarbc left, int left_digits, uarbc right, int right_digits);
// Hexadecimal: "0x%x" for the top non-zero digit, "%.4x" below; all zero digits
// print "0x0"; a count of 0 prints nothing.
void uarb_printx(uarbc num, int digits, std::FILE *stream);
// Decimal when the count is at most 4 ("0" for count 0), else uarb_printx.
void uarb_print(uarbc num, int digits, std::FILE *stream);

} // namespace chunkmend

#endif
