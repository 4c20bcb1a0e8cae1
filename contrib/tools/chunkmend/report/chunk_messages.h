// The texts of the messages about one chunk that the chunk reader and the
// bit repair give, and the reader's trace lines. The callers pass plain
// values (chunk type, offsets, lengths, counts); nothing here reads their
// records. A text is printed by the caller through its file's message line,
// which also puts it into the file's JSON messages; a trace line is written
// here, whole, to the run's error stream (report_err).
#ifndef CHUNKMEND_REPORT_CHUNK_MESSAGES_H
#define CHUNKMEND_REPORT_CHUNK_MESSAGES_H

#include <cstdint>
#include <type_traits>

namespace chunkmend {

// One message text, NUL-terminated; every text below fits.
struct chunk_text {
  char text[96];
};
static_assert(std::is_trivially_copyable_v<chunk_text>, "a plain record");

// "<what>bit <bit> of byte <offset> restored": a flipped bit put back, `bit`
// 0 the least significant, `offset` in the file. `what` is "bad CRC: " for a
// chunk's type or data, "signature: " for the signature.
[[nodiscard]] chunk_text text_bit_restored(const char *what, unsigned bit, std::uint64_t offset);
// "bad CRC: byte <offset> restored (it differed by 0x<mask>)": a changed
// byte put back, `mask` the bits that differed, as two hex digits.
[[nodiscard]] chunk_text text_byte_restored(std::uint64_t offset, std::uint8_t mask);
// "length: bit <bit> of byte <offset> restored": a length field's flipped bit.
[[nodiscard]] chunk_text text_length_bit_restored(unsigned bit, std::uint64_t offset);
// "bad length: <stored>, found <found> by the CRC".
[[nodiscard]] chunk_text text_bad_length(std::uint32_t stored, std::uint32_t found);
// "bad CRC", or for `renamed` not 0 "bad CRC (it fits the type <renamed>)";
// `skipped` puts "skipped: " before it (the chunk is left out).
[[nodiscard]] chunk_text text_bad_crc(std::uint32_t renamed, bool skipped);

// The trace lines, on the error stream:
// "   <type> <length>", a chunk about to be read (--verbose 3);
void trace_chunk_read(std::uint32_t type, std::uint32_t length);
// "  <type> <length> 0x<computed> 0x<stored>", its CRCs once read (--verbose 2);
void trace_chunk_crc(std::uint32_t type, std::uint32_t length, std::uint32_t computed, std::uint32_t stored);
// " SYNC <type>", its length being searched for by the CRC (--verbose 1);
void trace_chunk_sync(std::uint32_t type);
// "   <type> <length> 0x<crc>", a chunk handed to the decoder (--verbose 3).
void trace_chunk_handed(std::uint32_t type, std::uint32_t length, std::uint32_t crc);

} // namespace chunkmend

#endif
