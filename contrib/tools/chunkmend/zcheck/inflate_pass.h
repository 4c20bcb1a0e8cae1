// One inflate pass over a stream, straight from the input, with the CMF/FLG
// repair on the way in. Reads through the file record (uncounted re-reads,
// skips and seeks), changes only the zlib record, writes nothing to the input.
// Every read, skip or seek that fails stops the file (KIND_UNEXPECTED,
// "reread" or "reskip"; KIND_READ "fgetpos" or "fsetpos"). With --errors,
// prints "extra compressed data" and zlib's own failures.
#ifndef CHUNKMEND_ZCHECK_INFLATE_PASS_H
#define CHUNKMEND_ZCHECK_INFLATE_PASS_H

#include <cstdint>

namespace chunkmend {

struct zlib;

enum : int {
  ZLIB_TOO_FAR_BACK = -1, // "invalid distance too far back"; nothing reported
  ZLIB_OK = 0,            // all input consumed, stream not ended
  ZLIB_STREAM_END = 1,    // trailer included
  ZLIB_FATAL = 2          // any other failure, already reported
};

// Feeds up to `nbytes` bytes from the current input position, one byte at a
// time with one byte of output per call: the reference for every result. A
// stream end that improves on ok_bits makes the pass's counts and header
// rewrite the record's findings and lowers ok_bits.
[[nodiscard]] int zlib_advance(struct zlib *zlib, std::uint32_t nbytes);
// The same in blocks: identical results whenever it returns ZLIB_STREAM_END;
// on any other result nothing is reported and its counts are not those of the
// literal pass (zlib_run then repeats the pass the literal way).
[[nodiscard]] int zlib_advance_fast(struct zlib *zlib, std::uint32_t nbytes);
// One pass over the whole stream, every piece in turn with 12 bytes skipped
// between pieces; in blocks, repeated the literal way when it does not reach
// the stream end (always literal with global->literal_passes). At the stream
// end the record's pieces are cut after the one in which it ends, and that
// piece's length to the stream's end. The input is left after the last byte
// the pass consumed.
[[nodiscard]] int zlib_run(struct zlib *zlib);

} // namespace chunkmend

#endif
