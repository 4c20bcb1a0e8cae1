// The decoder's read function, and through it the whole reader: every chunk
// is read, checked and dispatched from here, and the chunk stream is
// regenerated from the chunk record (length and type from it, data re-read
// from the input with any header replacement, a fresh CRC) as the decoder
// asks for it, every byte also written to the output.
//
// Steps, by the file's state and write_count:
//   STATE_SIGNATURE: the signature, then the first header (must be IHDR's);
//   STATE_CHUNKS, STATE_IDAT: at each chunk boundary read_chunk; then the
//   header (write_count 0..7), the data (8..7+length; in STATE_IDAT walking
//   the recorded input chunks) and the CRC, whose last byte ends the chunk:
//   the next output IDAT chunk, or the record ends and the reader moves on.
#ifndef CHUNKMEND_PNG_READ_HOOK_H
#define CHUNKMEND_PNG_READ_HOOK_H

#include <png.h>

#include <cstdint>

namespace chunkmend {

constexpr std::uint32_t sig1 = 0x89504E47;
constexpr std::uint32_t sig2 = 0x0D0A1A0A;

// The decoder's read pointer must be the file record, and the call must come
// from under read_png's jump target: any stop returns there. Fills `buffer`
// with exactly `count` bytes, or stops the file; a request for 0 bytes (the
// data of an empty chunk) returns at once. Prints what the reader and the
// zlib checks print (summary lines, messages, verbose traces), sets every
// status bit the reader may set (CRC_ERROR, STREAM_ERROR, TRUNCATED,
// TOO_FAR_BACK; WRITE_ERROR on a failed write), and stops with: "pending
// rewrite" (KIND_UNEXPECTED); "not a PNG (too short)" (KIND_READ); "not a PNG
// (signature)", "not a PNG (IHDR)" (KIND_DECODER); and every stop of
// read_chunk, the IDAT walk, the re-reads and the writes.
void read_callback(png_structp png_ptr, png_bytep buffer, png_size_t count);

} // namespace chunkmend

#endif
