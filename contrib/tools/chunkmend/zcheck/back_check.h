// The run-time check of the block decoder (back_inflate.h) against results
// known from zlib's one-byte-at-a-time inflate(): streams that tell an exact
// distance check from a looser one, each with the verdict and the counts the
// one-byte pass gives. If any differs (another zlib, a changed zlib), the run
// must not trust the block decoder.
#ifndef CHUNKMEND_ZCHECK_BACK_CHECK_H
#define CHUNKMEND_ZCHECK_BACK_CHECK_H

#include <cstddef>
#include <cstdint>

namespace chunkmend {

// One fixed-Huffman block of `literals` literal bytes, one match and `after`
// more literals, followed by the Adler-32 trailer, decoded with `window_bits`.
struct back_fixture {
  std::uint16_t literals;
  std::uint16_t length;    // of the match, 3..258
  std::uint16_t distance;  // 1..32768
  std::uint8_t window_bits;
  std::uint8_t bad_trailer; // the stored Adler-32 is off by one
  std::uint8_t cut;         // bytes cut off the end
  // What the one-byte pass gives: a zlib return code (Z_STREAM_END,
  // Z_DATA_ERROR, or Z_BUF_ERROR for "needs more input"), the message, and
  // the bytes consumed (the two header bytes not counted) and produced.
  std::int8_t rc;
  const char *msg;
  std::uint32_t consumed;
  std::uint32_t produced;
  // 1: the fixture checks back_inflate_loose one bit below window_bits, which
  // must not reach the end where the one-byte pass at window_bits fails, and
  // must give its counts where it ends.
  std::uint8_t loose;
  // Literal bytes after the match, and whether every literal is zero: data
  // that repeats itself makes a wrong copy look right.
  std::uint16_t after;
  std::uint8_t zeros;
};

// The known fixtures.
extern const struct back_fixture back_fixtures[];
extern const std::size_t back_fixture_count;

// Largest stream back_fixture_bytes writes.
constexpr std::size_t BACK_FIXTURE_MAX = 8192;

// Writes the fixture's deflate data and trailer into `out` (BACK_FIXTURE_MAX
// bytes); returns their count.
std::size_t back_fixture_bytes(const struct back_fixture *fixture, std::uint8_t *out);

// 1 when back_inflate gives every fixture's rc, message and counts, and
// back_inflate_loose keeps to its bound, else 0.
// Microseconds; reads and prints nothing.
[[nodiscard]] int back_self_check(const struct back_fixture *fixtures, std::size_t count);

} // namespace chunkmend

#endif
