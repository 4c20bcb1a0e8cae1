// The end of a zlib stream that stops early, made whole for a salvaged copy.
//
// The copy keeps the input's bits up to the end of the last whole code before
// the stop (the data ends, or a code, a distance, a stored length or the
// Adler-32 is wrong), closes the block left open (a Huffman block with its
// end-of-block code; a stored block gets its missing bytes as zeros), adds
// one final fixed-Huffman block of `fill` zero bytes (one literal 0, then
// matches at distance 1) and ends with the Adler-32 of all the output. A
// block that was marked final gets its BFINAL bit cleared through the file's
// flips (io/file.h), so that every re-read sees the change. When only the
// trailer failed and nothing is missing, just the right Adler-32 follows.
//
// Reads the stream through the file record (uncounted re-reads, skips and
// seeks, which stop the file on failure); prints nothing but a stop's lines.
#ifndef CHUNKMEND_ZCHECK_DEFLATE_TAIL_H
#define CHUNKMEND_ZCHECK_DEFLATE_TAIL_H

#include <cstdint>
#include <type_traits>

namespace chunkmend {

struct file;
struct scan_state;
struct stream_place;

struct deflate_tail {
  std::uint64_t keep_bytes;    // bytes of the stream, from CMF, kept as they are
  std::uint8_t partial;        // the next byte's low partial_bits bits, kept
  unsigned partial_bits;
  std::uint8_t header[2];      // CMF and FLG the copy has
  int header_changed;          // FCHECK fixed, or a larger window declared
  std::uint64_t produced;      // output of the kept data
  std::uint64_t total;         // output of the whole copy
  std::uint32_t adler;         // of the whole copy's output
  std::uint32_t end_code;      // the open Huffman block's end code, first bit lowest
  unsigned end_bits;           // its length; 0: no Huffman block open
  std::uint32_t stored_left;   // zero bytes completing an open stored block
  std::uint64_t fill;          // zero bytes of the final block
  int closing_only;            // no block added: only the Adler-32 follows the kept bits
  std::uint64_t size;          // bytes of the copy's stream after keep_bytes
  // The writer's place in those bytes.
  std::uint64_t written;
  std::uint64_t acc;           // bits not yet written, first lowest
  unsigned acc_bits;
  int step;
  std::uint64_t step_left;
};
static_assert(std::is_trivially_copyable_v<deflate_tail>, "kept in the salvage record");

enum : int {
  TAIL_UNUSABLE = 0, // no usable header, or the data cannot be decoded again alike
  TAIL_WHOLE = 1,    // the stream decodes to its end with a matching Adler-32
  TAIL_CUT = 2       // *tail says how the copy ends
};

// With the input at the stream's first byte (CMF): decodes `stream` with
// `work` as the scan's workspace and, unless it is whole, fills in *tail for
// an image of `image_bytes` uncompressed bytes and, when the kept data ends
// in a block marked final, adds the flip that clears its BFINAL
// (TAIL_UNUSABLE when the file has no slot left for it). Leaves the input
// anywhere. Stops the file only where a re-read or seek fails.
[[nodiscard]] int tail_find(struct file *file, const struct stream_place *stream, std::uint64_t image_bytes,
                            struct scan_state *work, struct deflate_tail *tail);

// The next `count` bytes of the copy's stream after keep_bytes.
void tail_write(struct deflate_tail *tail, std::uint8_t *bytes, std::uint32_t count);

// Inflates the copy's stream with zlib (the kept bytes re-read from
// `stream`, the header replaced, then the tail) through file->trial: 1 when
// it ends exactly, with a matching Adler-32 and `total` bytes of output.
// Leaves the input anywhere; stops only where a re-read or seek fails.
[[nodiscard]] int tail_prove(struct file *file, const struct stream_place *stream, const struct deflate_tail *tail);

} // namespace chunkmend

#endif
