// One zlib stream check: the inflater, the header repair state, the counts of
// the current pass and the verdict, with the per-stream summary line.
//
// state: -1 no inflater --zlib_init--> 0 next byte is CMF --> 1 next is FLG
//        --> 2 compressed data --> 3 stream end;  zlib_reset: back to 0.
#ifndef CHUNKMEND_ZCHECK_ZLIB_RECORD_H
#define CHUNKMEND_ZCHECK_ZLIB_RECORD_H

#include <zlib.h>

#include <cstdint>
#include <type_traits>

#include "bignum/uarb.h"

namespace chunkmend {

struct IDAT;
struct chunk;
struct file;
struct global;

struct zlib {
  struct IDAT *idat;     // the IDAT stream, or null for a single chunk
  struct chunk *chunk;   // receives the findings of an improving pass
  struct file *file;
  struct global *global;
  std::uint32_t rewrite_offset;  // CMF's offset in the chunk data (IDAT: 0)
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
};
static_assert(std::is_trivially_copyable_v<zlib>, "scrubbed byte by byte");

// Sets up the record and its inflater (window from the header); 0 on failure.
[[nodiscard]] int zlib_init(struct zlib *zlib, struct IDAT *idat, struct chunk *chunk,
                            int window_bits, std::uint32_t rewrite_offset);
// Prepares another pass with `window_bits`; 0 on failure.
[[nodiscard]] int zlib_reset(struct zlib *zlib, int window_bits);
// Prints the summary line (quiet 0), ends the inflater and scrubs the record.
void zlib_end(struct zlib *zlib);
[[nodiscard]] const char *zlib_flevel(const struct zlib *zlib);
[[nodiscard]] const char *zlib_rc(const struct zlib *zlib);
// With --errors: the zlib error line on standard error.
void zlib_message(struct zlib *zlib, int unexpected);

} // namespace chunkmend

#endif
