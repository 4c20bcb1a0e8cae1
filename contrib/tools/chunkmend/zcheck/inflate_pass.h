// One inflate pass over a stream, straight from the input, with the CMF/FLG
// repair on the way in. Nothing is written to the input; findings reach the
// output only through the chunk record.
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
// stream end that improves on ok_bits records counts and header rewrite in
// the chunk.
[[nodiscard]] int zlib_advance(struct zlib *zlib, std::uint32_t nbytes);
// The same in blocks: identical results whenever it returns ZLIB_STREAM_END;
// on any other result nothing is reported and its counts are not those of the
// literal pass (zlib_run then repeats the pass the literal way).
[[nodiscard]] int zlib_advance_fast(struct zlib *zlib, std::uint32_t nbytes);
// One pass over the whole stream, in blocks, repeated the literal way when it
// does not reach the stream end (always literal with global->literal_passes): a single chunk from rewrite_offset, or every
// recorded IDAT length with 12 bytes skipped between chunks. At an IDAT stream
// end the list is cut after the chunk in which the stream ends.
[[nodiscard]] int zlib_run(struct zlib *zlib);

} // namespace chunkmend

#endif
