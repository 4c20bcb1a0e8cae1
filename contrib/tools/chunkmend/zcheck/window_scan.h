// A raw-deflate decoder of our own whose only use is to go faster: it reads
// the deflate data and the Adler-32 trailer of a zlib stream once and tells
// the largest distance any match used. A stream that decodes without a
// single doubt, its trailer matching, ends the same way under every window
// holding that distance, with the same counts, and fails too far back under
// every smaller one: one scan answers every trial of a window search.
//
// It is never the judge of a doubtful stream: a format error, a code set zlib
// would refuse or that is not complete, a distance before the first output
// byte, a truncated stream or a wrong trailer all give "unsure", and the
// exact passes (block_pass.h) decide.
//
// Reads only through `in` (back_inflate.h); prints nothing, never stops on
// its own (`more` may). Its state is the plain struct scan_state, which the
// caller places (about 300 KiB: not on the stack); no heap memory is used.
#ifndef CHUNKMEND_ZCHECK_WINDOW_SCAN_H
#define CHUNKMEND_ZCHECK_WINDOW_SCAN_H

#include <cstdint>
#include <type_traits>

namespace chunkmend {

struct back_input;

// Table sizes: a 10-bit first level and, for each longer code's prefix, a
// 32-entry second level (at most 288 or 30 of them).
constexpr unsigned SCAN_ROOT_BITS = 10;
constexpr unsigned SCAN_LEN_ENTRIES = (1U << SCAN_ROOT_BITS) + 288U * 32U;
constexpr unsigned SCAN_DIST_ENTRIES = (1U << SCAN_ROOT_BITS) + 30U * 32U;
// Output kept: 32 KiB of history, 224 KiB of new output (one slide of the
// history per 224 KiB), one longest match of slack.
constexpr unsigned SCAN_BUFFER = 262144U + 258U + 8U;

// Where a trial's own window is passed: the scan asks `go_on` whether to
// decode on (a stream end may still answer the later trials) or to stop,
// the trial being left to the exact passes.
struct scan_limit {
  std::uint32_t distance;         // the trial's window; UINT32_MAX: none
  int (*go_on)(void *desc);       // gets the input's desc; 0: stop
};

struct scan_result {
  int sure;                    // 1: the data and trailer decoded without doubt
  int stopped;                 // 1: not sure because go_on said stop
  std::uint32_t max_distance;  // largest match distance (0: none)
  std::uint64_t produced;      // bytes of output
  std::uint32_t unused;        // bytes of the last `more` result not consumed
};

struct scan_state {
  const struct back_input *in;
  const struct scan_limit *limit;
  int stopped;
  const std::uint8_t *next;    // unread bytes of the last `more` result
  std::uint32_t avail;
  std::uint64_t bits;          // bit buffer, next bit lowest
  unsigned count;              // bits in it
  std::uint32_t pos;           // write position in `out`
  std::uint32_t summed;        // bytes of `out` before pos already in adler
  std::uint64_t produced;
  std::uint32_t adler;
  std::uint32_t max_distance;
  // Where the block being decoded began, for a caller that keeps what came
  // before a failure (window_scan_resume): bit offsets from the first
  // deflate byte.
  std::uint64_t fetched;        // bytes `more` has handed over
  std::uint64_t block_bit;      // the block's first header bit (BFINAL)
  std::uint64_t data_bit;       // its first code, once its tables are built
  std::uint64_t block_produced; // output before it
  std::uint64_t end_bit;        // after the last block, once it has ended
  int block_type;               // -1: no block open; else BTYPE, once its data begins
  int block_final;              // its BFINAL
  std::uint32_t stored_len;     // a stored block's LEN, once read and checked
  std::uint32_t len_table[SCAN_LEN_ENTRIES];
  std::uint32_t dist_table[SCAN_DIST_ENTRIES];
  std::uint8_t out[SCAN_BUFFER];
};
static_assert(std::is_trivially_copyable_v<scan_state>, "left by a stop");

// Decodes from the current position of `in` (the first byte after FLG),
// using `state` as its workspace. Compressed bytes consumed = all bytes
// `more` returned − result->unused; both are only meaningful when sure.
// Returns result->sure.
int window_scan(struct scan_state *state, const struct back_input *in, const struct scan_limit *limit,
                struct scan_result *result);

// After window_scan gave "unsure" and before `state` is used again: where
// the data decoded so far can be cut. Reads nothing, changes nothing.
struct scan_stop {
  std::uint64_t bit;          // bits of the deflate data up to the cut point
  std::uint64_t produced;     // output up to it
  std::uint32_t adler;        // Adler-32 of that output
  int open;                   // SCAN_OPEN_*: the block the cut leaves open
  int final;                  // 1: that block (SCAN_OPEN_NONE: the last one) is the final one
  std::uint64_t block_bit;    // its BFINAL bit
  std::uint32_t stored_left;  // SCAN_OPEN_STORED: its bytes still to come
  std::uint32_t max_distance;
};
enum : int {
  SCAN_OPEN_NONE = 0,    // between blocks, or after the last one (bit: its end)
  SCAN_OPEN_STORED = 1,  // inside a stored block's data: bit is a whole byte
  SCAN_OPEN_CODES = 2    // inside a Huffman block: bit is not yet known, see below
};
void window_scan_stopped(const struct scan_state *state, struct scan_stop *stop);

// SCAN_OPEN_CODES: the end of the last whole code of the open block. `in`
// starts at the byte holding state->data_bit; decodes the codes (no output)
// until the output reaches stop->produced, and sets stop->bit. Keeps the
// tables; changes the input fields of `state`. 0 when the data differs
// from the first decoding.
[[nodiscard]] int window_scan_resume(struct scan_state *state, const struct back_input *in,
                                     struct scan_stop *stop);

// The end-of-block code of the open Huffman block's table, in the order its
// bits are written (first bit lowest), and its length.
void window_scan_end_code(const struct scan_state *state, std::uint32_t *code, unsigned *length);

} // namespace chunkmend

#endif
