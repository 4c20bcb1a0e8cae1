// One inflate pass in blocks, with exactly the one-byte pass's verdict,
// counts, return code and messages (inflate_pass.h), so that a failed pass
// never has to be run again. The two header bytes go in one at a time
// through the one-byte pass's repair; then the deflate data goes
//   - first to the stream's scan (window_scan.h), made once by the first
//     pass and kept in the record: a sure scan answers every pass of the
//     stream, a stream end from the smallest window it needs up and too far
//     back below, except a failure whose counts are wanted (failure_counts);
//   - then, where the scan is unsure, at 15 bits to inflate() in blocks of
//     input and output: no distance can exceed the window, and a distance
//     before the first byte is found alike;
//   - below 15 bits, to back_inflate (back_inflate.h), once the run's
//     self-check has trusted it; first, from 9 bits up and unless the scan
//     met a distance beyond the window, to its looser and faster form one
//     bit down, whose stream end is this window's;
//   - the one-byte way for a preset dictionary and, after a failed
//     self-check, for every pass of the run.
// Reads, skips and stops as inflate_pass.h says. The scan's workspace
// (scan_state, about 300 KiB) is one heap block per thread, taken at its
// first scan and kept for the thread's life: a scan never starts inside
// another on one thread. Without the memory the exact passes decide.
#ifndef CHUNKMEND_ZCHECK_BLOCK_PASS_H
#define CHUNKMEND_ZCHECK_BLOCK_PASS_H

#include <cstddef>

namespace chunkmend {

struct back_fixture;
struct global;
struct zcheck;

// The run's verdict on back_inflate, in global->back_check.
enum : unsigned {
  BACK_UNCHECKED = 0, // no pass below 15 bits yet
  BACK_TRUSTED = 1,   // the fixtures gave their known results
  BACK_DISTRUSTED = 2 // they did not: every pass goes one byte at a time
};

// What the stream's scan (window_scan.h) gave, in zc->scan.
enum : int {
  SCAN_UNTRIED = 0, // not scanned yet, or the scan stopped at a trial's window
  SCAN_SURE = 1,    // it decoded without doubt: scan_bits and the counts hold
  SCAN_UNSURE = 2   // it did not: every pass decodes for itself
};

// The whole pass as zcheck_run describes it; the caller has set extra_bytes 0.
// *way names how the deflate data went: "one-byte", "inflate",
// "inflateBack" or "scan" (answered by the stream's scan).
[[nodiscard]] int zcheck_run_blocks(struct zcheck *zc, const char **way);

// Runs the self-check over `fixtures` the first time it is asked and keeps
// the verdict in `global`; 1 when back_inflate is trusted. With -v, a failed
// check writes " PASS self-check failed: one byte at a time from here on".
[[nodiscard]] int zcheck_trust_blocks(struct global *global, const struct back_fixture *fixtures,
                                    std::size_t count);

} // namespace chunkmend

#endif
