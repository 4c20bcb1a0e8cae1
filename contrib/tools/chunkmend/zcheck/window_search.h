// The check of one zlib stream: a pass with the declared window, then a
// search for the smallest window that decodes when the stream was too far
// back, had a wrong check value, or --optimize is set.
#ifndef CHUNKMEND_ZCHECK_WINDOW_SEARCH_H
#define CHUNKMEND_ZCHECK_WINDOW_SEARCH_H

#include <cstdint>

#include "bignum/uarb.h"

namespace chunkmend {

struct file;
struct zcheck;
struct stream_place;
struct zcheck_findings;

// Checks `stream` of `file` using `zc` as the record, which the caller
// keeps where the file's records are ended after a stop. The input must be at
// the stream's first byte; it is left wherever the last pass stopped.
// 1 when the stream decodes, with *found filled in for the caller to apply;
// else 0, with *found untouched. Either way the record is ended, with
// exactly one summary (zcheck_end), unless the file is stopped during the
// check: then the record stays the file's `check` and no summary is given.
// Sets TOO_FAR_BACK in the file's status. With --errors prints "extra
// compressed data", zlib's failures and, through zcheck_end, the header the
// copy rewrites. Stops the file wherever a re-read, skip or seek fails (see
// inflate_pass.h).
[[nodiscard]] int check_stream(struct zcheck *zc, struct file *file, const struct stream_place *stream,
                             struct zcheck_findings *found);
// The largest window a search need try for a stream of `size` output bytes:
// the smallest that holds them all (smallest_window_bits, deflate_tables.h),
// 15 past 32768.
[[nodiscard]] int max_window_bits(uarbc size, int digits);

} // namespace chunkmend

#endif
