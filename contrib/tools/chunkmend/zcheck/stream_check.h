// One zlib stream check: the inflater, the header repair state, the counts of
// the current pass, the verdict and the findings. The record reads its bytes
// through the file record. Outside itself it changes the file's `check`
// (below), the run's block cache, which lends the inflater its memory, and,
// in zcheck_end, the file's counts for the result line (file->found); its
// lines (report/stream_messages.h) go to the run's streams and to the
// file's JSON object (global->json_file). The caller applies the findings
// (zcheck_findings) to its own records.
//
// state: -1 no inflater --zcheck_init--> 0 next byte is CMF --> 1 next is FLG
//        --> 2 compressed data --> 3 stream end;  zcheck_reset: back to 0.
//
// A live record (from zcheck_init, even one whose inflater could not be had,
// to its release) is the file's `check`: whoever ends the file's records
// after a stop calls zcheck_release, so no stop leaks the inflater.
#ifndef CHUNKMEND_ZCHECK_STREAM_CHECK_H
#define CHUNKMEND_ZCHECK_STREAM_CHECK_H

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "bignum/uarb.h"

namespace chunkmend {

struct file;
struct global;

// Where one stream lies in the input: `count` pieces, the data of consecutive
// chunks with 12 bytes (a CRC and the next header) between them; the stream
// starts `offset` bytes into the first piece.
struct stream_place {
  std::uint32_t chunk_type;      // names the stream in messages and the summary line
  // Data bytes of each piece; only read, and kept by the record, so it must
  // outlive the check.
  const std::uint32_t *lengths;
  std::uint32_t count;           // at least 1
  std::uint32_t offset;          // IDAT: 0
  std::uint64_t chunk_offset;    // input offset of the first piece's chunk (its length field)
};

// What the check found, for the caller to apply: the counts and header
// replacement of the pass that reached the stream end with the smallest
// window, and where the stream ends.
struct zcheck_findings {
  udigit uncompressed_bytes[5];
  std::int32_t uncompressed_digits;
  udigit compressed_bytes[5];
  std::int32_t compressed_digits;
  std::uint32_t rewrite_offset;   // data bytes before the replacement
  std::int32_t rewrite_length;    // replacement bytes: 0 or 2
  std::uint8_t rewrite_buffer[2]; // new CMF, new FLG
  std::uint32_t count;            // pieces up to the one in which the stream ends
  std::uint32_t last_length;      // data bytes of that piece up to the stream end
};
static_assert(std::is_trivially_copyable_v<zcheck_findings>, "scrubbed byte by byte");

struct zcheck {
  struct file *file;
  struct global *global;
  std::uint32_t chunk_type;
  std::uint64_t chunk_offset;    // as in stream_place
  const std::uint32_t *lengths;  // the stream's pieces
  std::uint32_t count;           // pieces in use: cut where a pass ends the stream
  std::uint32_t last_length;     // length of piece count-1, cut to the stream end
  std::uint32_t rewrite_offset;  // CMF's offset in the first piece
  udigit compressed_bytes[5];    // of the current pass
  std::int32_t compressed_digits;
  udigit uncompressed_bytes[5];
  std::int32_t uncompressed_digits;
  std::int32_t file_bits;        // CINFO + 8 of the file's CMF; 16 until seen
  std::int32_t ok_bits;          // smallest window that reached the end; 16: none
  std::int32_t cksum;            // the file's FLG failed its check
  z_stream z;
  std::uint32_t extra_bytes;     // bytes after the stream end in the last piece
  std::int32_t state;
  std::int32_t rc;               // last zlib return code
  std::int32_t window_bits;      // of this pass; 0: the file's
  std::uint8_t header[2];        // CMF and FLG as last fed to the inflater
  struct zcheck_findings found;    // valid once ok_bits is below 16
  // 1 (zcheck_init's choice): a pass that fails too far back gives that
  // failure's exact counts; the window search clears it for a trial whose
  // failure only steers the search and is never printed.
  std::int32_t failure_counts;
  // What the stream's one scan (window_scan.h) found, kept across passes:
  // SCAN_* (block_pass.h); when sure, the smallest window it needs and the
  // stream end's counts and place.
  std::int32_t scan;
  std::int32_t scan_bits;
  std::uint64_t scan_produced;
  udigit scan_compressed[5];
  std::int32_t scan_compressed_digits;
  std::uint32_t scan_piece;      // the piece the stream ends in
  std::uint32_t scan_consumed;   // bytes of that piece this pass had, up to the end
  std::fpos_t scan_end;          // the input just after the stream
  std::uint32_t life;            // run/scrub.h
};
static_assert(std::is_trivially_copyable_v<zcheck>, "scrubbed byte by byte");

// Sets up the record for `stream` of `file` and its inflater, and makes it
// the file's `check`; `window_bits` is the first pass's window, 0 for the
// one the header declares. 0 when the inflater cannot be had (message with
// --errors); the record must still be ended.
[[nodiscard]] int zcheck_init(struct zcheck *zc, struct file *file, const struct stream_place *stream,
                            int window_bits);
// Prepares another pass with `window_bits`; 0 on failure (message with --errors).
[[nodiscard]] int zcheck_reset(struct zcheck *zc, int window_bits);
// For a stream that reached its end, counts the repairs in the file's
// findings (file->found: zlib_check, too_far_back, smaller_window,
// zlib_fixed) and, when the copy rewrites the header, says why (a message
// with --errors, a "header" finding in the JSON object). Then the stream's
// summary: its entry in the JSON object with --json, else the summary line
// at quiet 0. Then zcheck_release.
void zcheck_end(struct zcheck *zc);
// Ends the inflater, if any (message with --errors when that fails), takes the
// record off the file and scrubs it. Alone, for a check a stop cut short:
// no summary. Both do nothing on a record not live (ended already).
void zcheck_release(struct zcheck *zc);
// The FLEVEL word of the FLG byte fed last; "supfast" before any.
[[nodiscard]] const char *zcheck_flevel(const struct zcheck *zc);
// The name of zc->rc; "Z_*INVALID_RC*" for a code zlib does not define.
[[nodiscard]] const char *zcheck_rc_name(const struct zcheck *zc);
// With --errors: the zlib error line of zc->rc and zlib's message on
// standard error and in the JSON object, "unexpected " before it when
// `unexpected`.
void zcheck_message(struct zcheck *zc, int unexpected);

} // namespace chunkmend

#endif
