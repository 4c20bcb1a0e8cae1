// One inflate pass over a stream, straight from the input, with the CMF/FLG
// repair on the way in. Reads through the file record (uncounted re-reads,
// skips and seeks, which move only its input position) and writes nothing to
// the input. Changes the stream check record and, through the block pass,
// the run's verdict on the block decoder (global->back_check) and this
// thread's scan workspace (block_pass.h). Every read, skip or seek that
// fails stops the file (KIND_UNEXPECTED, "reread" or "reskip"; KIND_READ
// "fgetpos" or "fsetpos"). With --errors, prints "extra compressed data"
// and zlib's own failures; with -v, zcheck_run prints its PASS line.
#ifndef CHUNKMEND_ZCHECK_INFLATE_PASS_H
#define CHUNKMEND_ZCHECK_INFLATE_PASS_H

#include <cstdint>

namespace chunkmend {

struct zcheck;

enum : int {
  ZLIB_TOO_FAR_BACK = -1, // "invalid distance too far back"; nothing reported
  ZLIB_OK = 0,            // all input consumed, stream not ended
  ZLIB_STREAM_END = 1,    // trailer included
  ZLIB_FATAL = 2          // any other failure, already reported
};

// zlib's message for a distance beyond the window: its only sign of one.
inline constexpr char too_far_back_message[] = "invalid distance too far back";
// 1 when `msg` (zlib's, or null) is that message.
[[nodiscard]] bool too_far_back(const char *msg);

// What zc->rc, inflate()'s return code, means for a pass: ZLIB_OK for
// progress, and for a Z_BUF_ERROR for want of input or of output space (the
// caller tells which by avail_in and avail_out); ZLIB_STREAM_END; else
// zcheck_failure, unexpected for a Z_BUF_ERROR that had both.
[[nodiscard]] int zcheck_inflate_result(struct zcheck *zc);
// A failed call, zc->rc its return code: ZLIB_TOO_FAR_BACK for a
// Z_DATA_ERROR whose z.msg says so (nothing printed), else ZLIB_FATAL after
// zcheck_message(zc, unexpected).
[[nodiscard]] int zcheck_failure(struct zcheck *zc, int unexpected);

// Feeds up to `nbytes` bytes from the current input position, one byte at a
// time with one byte of output per call: the reference for every result. A
// stream end that improves on ok_bits makes the pass's counts and header
// rewrite the record's findings and lowers ok_bits (zcheck_found).
[[nodiscard]] int zcheck_advance(struct zcheck *zc, std::uint32_t nbytes);
// One pass over the whole stream, every piece in turn with 12 bytes skipped
// between pieces: the one-byte way with global->literal_passes, else in
// blocks (block_pass.h) with the same results, counts, return code and
// messages. At the stream end the record's pieces are cut after the one in
// which it ends, and that piece's length to the stream's end. The input is
// left after the last byte the pass consumed. With -v, " PASS <type>
// <window bits> <way>" on standard error, the way as zcheck_run_blocks
// names it ("one-byte" with global->literal_passes).
[[nodiscard]] int zcheck_run(struct zcheck *zc);

// The parts of a pass that every way of feeding shares.
//
// Data bytes of piece i (the first one whole, its offset included).
[[nodiscard]] std::uint32_t zcheck_piece_length(const struct zcheck *zc, std::uint32_t i);
// A stream end after `in_bytes` of the `nbytes` this pass had of the piece it
// ended in: when the window improves on ok_bits, the pass's counts and header
// become the findings, extra_bytes the bytes left, and "extra compressed
// data" is printed (with --errors) if there are any.
void zcheck_found(struct zcheck *zc, std::uint32_t nbytes, std::uint32_t in_bytes);
// After a stream end in piece i: "extra compressed data" (with --errors) for
// data in later pieces when the piece itself had none, and the cut.
void zcheck_cut(struct zcheck *zc, std::uint32_t i);
// The rest of a pass the one-byte way, from `left` bytes of piece `piece` on.
[[nodiscard]] int zcheck_advance_rest(struct zcheck *zc, std::uint32_t piece, std::uint32_t left);

} // namespace chunkmend

#endif
