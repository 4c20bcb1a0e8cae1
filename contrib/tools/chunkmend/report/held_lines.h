// Lines held back: a pair of streams standing in for a run's output and
// error streams that keep, in one sequence, every byte written to either in
// the order it came, to be let out later to the real streams (or dropped).
// Both streams are unbuffered, so that the order between them is the order
// of the writes; a piece is the bytes written to one of them in a row.
#ifndef CHUNKMEND_REPORT_HELD_LINES_H
#define CHUNKMEND_REPORT_HELD_LINES_H

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "report/report.h"

namespace chunkmend {

struct held_lines;

struct held_sink {
  struct held_lines *held;
  int to_err;
};

struct held_lines {
  char *bytes;          // pieces: a held_piece head, then its bytes
  std::size_t size;
  std::size_t room;
  std::size_t open;     // offset of the head of the piece being written; `size` when none
  int failed;           // some bytes could not be kept
  struct held_sink sinks[2];
  struct report_streams streams; // the stand-ins: out, err
};
static_assert(std::is_trivially_copyable_v<held_lines>, "a plain record");

// Opens the two stand-ins; 0 (nothing to close) when they cannot be had.
[[nodiscard]] int held_open(struct held_lines *held);
// Where the next write starts: a piece of its own from here, so that what
// was held up to the mark can be let out apart from what follows it.
[[nodiscard]] std::size_t held_mark(struct held_lines *held);
// Writes the pieces held between offsets `from` and `to` (marks, or 0 and
// held->size) to streams.out and streams.err, in order; notes a failed
// write on standard output (stdout_check).
void held_let_out(const struct held_lines *held, std::size_t from, std::size_t to, struct report_streams streams);
// Closes the stand-ins and frees what they held; does nothing after a
// failed held_open.
void held_close(struct held_lines *held);

} // namespace chunkmend

#endif
