// The deflate data and Adler-32 trailer of a zlib stream, decoded with a
// window of 2^window_bits bytes and exactly the verdict and counts of zlib's
// inflate() fed one byte of input and one byte of output per call, but at
// block speed.
//
// Exactness rests on two properties of zlib's inflateBack(): with a window
// buffer of exactly the window's size it rejects a distance beyond
// min(output so far, window), as inflate() does when each call writes one
// byte; and its faster inner loop, whose distance check is looser, runs only
// with six or more bytes of input pending. The input is therefore handed over
// at most BACK_INPUT_STEP bytes at a time. back_self_check (back_check.h)
// confirms both at run time before the run relies on them.
//
// Nothing here reads a file, prints or stops; no heap memory is used.
#ifndef CHUNKMEND_ZCHECK_BACK_INFLATE_H
#define CHUNKMEND_ZCHECK_BACK_INFLATE_H

#include <cstdint>

namespace chunkmend {

constexpr unsigned BACK_INPUT_STEP = 5;

// zlib's message for a wrong Adler-32, which inflateBack leaves to its
// caller to check.
inline constexpr char incorrect_data_check_message[] = "incorrect data check";

// The caller's byte supply: `more` returns the count of the next bytes and
// points `bytes` at them, or returns 0 at the end of the data. It may stop
// the file (a longjmp): every frame it leaves holds only plain data.
struct back_input {
  std::uint32_t (*more)(void *desc, const std::uint8_t **bytes);
  void *desc;
};

struct back_outcome {
  // Z_STREAM_END: the deflate data ended and the trailer matched;
  // Z_BUF_ERROR: the data ran out first (the trailer included);
  // Z_DATA_ERROR: a format error or a wrong trailer, with `msg`;
  // anything else: inflateBack could not be set up (Z_MEM_ERROR, ...).
  int rc;
  const char *msg;         // zlib's message, "incorrect data check", or null
  std::uint64_t produced;  // bytes written
  std::uint32_t unused;    // bytes of the last `more` result not consumed
};

// Decodes from the current position of `in` (the first byte after FLG).
// Compressed bytes consumed = all bytes `more` returned − outcome->unused.
// Returns outcome->rc.
int back_inflate(int window_bits, const struct back_input *in, struct back_outcome *outcome);

// The same with the input handed over as `more` gives it, so that the faster
// inner loop runs. It may accept a distance up to one window beyond
// min(output so far, 2^window_bits), never more: a stream end here is the
// exact stream end, with the same counts, of every window of window_bits + 1
// or more bits. Any other result says nothing (back_check.h confirms this at
// run time).
int back_inflate_loose(int window_bits, const struct back_input *in, struct back_outcome *outcome);

} // namespace chunkmend

#endif
