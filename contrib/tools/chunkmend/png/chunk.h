// The chunk reader: CRC verdicts, resynchronisation by CRC, the strip decision
// and the dispatch of each chunk to its check, with the chunk record that
// the read hook hands over from.
#ifndef CHUNKMEND_PNG_CHUNK_H
#define CHUNKMEND_PNG_CHUNK_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "bignum/uarb.h"
#include "io/file.h"
#include "png/chunk_type.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

struct global;

// The chunk being handed to the decoder.
struct chunk {
  struct file *file;
  struct global *global;
  udigit uncompressed_bytes[5];   // written by the zlib check at stream end
  std::int32_t uncompressed_digits;
  udigit compressed_bytes[5];
  std::int32_t compressed_digits;
  std::fpos_t chunk_data_pos;      // first data byte (IDAT: of the first chunk)
  std::uint64_t chunk_offset;      // input offset of that chunk's length field
  std::uint32_t chunk_length;      // length handed over (IDAT: of the output chunk)
  std::uint32_t chunk_type;
  std::uint32_t write_crc;         // running CRC of the bytes handed over
  std::uint32_t rewrite_offset;    // data bytes before the replacement
  std::int32_t rewrite_length;     // replacement bytes left: 0 or 2
  std::uint8_t rewrite_buffer[2];  // new CMF, new FLG
  struct zcheck check;           // the check of its stream, while file->check is it
};
static_assert(std::is_trivially_copyable_v<chunk>, "scrubbed byte by byte");

// Through the file's alloc hook: from the chunk header read last.
void chunk_init(struct chunk *chunk, struct file *file);
// Releases the chunk's zlib check if a stop cut it short, and scrubs the
// record; nothing when *ref is null (ended already).
void chunk_end(struct chunk **ref);
// Takes the counts and header replacement a zlib check found (the caller
// applies where the stream ends).
void chunk_take_findings(struct chunk *chunk, const struct zcheck_findings *found);
// With --errors: "<file>: <chunk type>: <message>" on standard error.
void chunk_message(struct chunk *chunk, const char *message);
// To the chunk's first data byte, read_count = 8; stops: "fsetpos".
void chunk_rewind(struct chunk *chunk);

// Reads chunks from the header in file->length/type (input at its first data
// byte) until one is kept; returns with file->chunk set up (and, for IDAT,
// the whole stream checked and the file in STATE_IDAT), the next header read
// ahead into file->length/type and data_pos at its data. Skipped and dropped
// chunks are passed over here. IHDR's fields and the image size go into the
// file record. A header that does not fit is first put right by the bit
// repair (png/bit_repair.h), and only then searched for. May set CRC_ERROR (a
// stored CRC did not match), STREAM_ERROR (a length was found again by its
// CRC), TRUNCATED (a counted read ran out, unless the chunk's true length was
// then found), and whatever bits the checks set; prints the CRC and strip messages with
// --errors and traces with --verbose. Stops with "read beyond IEND"
// (KIND_UNEXPECTED), "damaged PNG stream" and "bad CRC in critical chunk"
// (KIND_READ), "IHDR length" and the IHDR checks (KIND_INVALID), and every stop
// of the IDAT list, the zlib checks and the re-reads. With --salvage an end
// of input inside or after the image data is salvaged instead of "damaged
// PNG stream" (png/salvage.h), and the IEND after it is made up; IDAT
// chunks after a salvaged stream are dropped.
void read_chunk(struct file *file);

// The big-endian word at ring[offset..offset+3], indices modulo 8.
[[nodiscard]] std::uint32_t get32(const std::uint8_t ring[8], unsigned offset);

} // namespace chunkmend

#endif
