// One inflate pass in blocks, with exactly the one-byte pass's verdict,
// counts, return code and messages (inflate_pass.h), so that a failed pass
// never has to be run again. The two header bytes go in one at a time
// through the one-byte pass's repair; then the deflate data goes
//   - at 15 bits, to inflate() in blocks of input and output: no distance can
//     exceed the window, and a distance before the first byte is found alike;
//   - below 15 bits, to back_inflate (back_inflate.h), once the run's
//     self-check has trusted it; first, from 9 bits up, to its looser and
//     faster form one bit down, whose stream end is this window's;
//   - the one-byte way for a preset dictionary and, after a failed
//     self-check, for every pass of the run.
// Reads, skips and stops as inflate_pass.h says.
#ifndef CHUNKMEND_ZCHECK_BLOCK_PASS_H
#define CHUNKMEND_ZCHECK_BLOCK_PASS_H

#include <cstddef>

namespace chunkmend {

struct back_fixture;
struct global;
struct zlib;

// The run's verdict on back_inflate, in global->back_check.
enum : unsigned {
  BACK_UNCHECKED = 0, // no pass below 15 bits yet
  BACK_TRUSTED = 1,   // the fixtures gave their known results
  BACK_DISTRUSTED = 2 // they did not: every pass goes one byte at a time
};

// The whole pass as zlib_run describes it; the caller has set extra_bytes 0.
// *way names how the deflate data went: "one-byte", "inflate" or "inflateBack".
[[nodiscard]] int zlib_run_blocks(struct zlib *zlib, const char **way);

// Runs the self-check over `fixtures` the first time it is asked and keeps
// the verdict in `global`; 1 when back_inflate is trusted. With -v, a failed
// check writes " PASS self-check failed: one byte at a time from here on".
[[nodiscard]] int zlib_trust_blocks(struct global *global, const struct back_fixture *fixtures,
                                    std::size_t count);

} // namespace chunkmend

#endif
