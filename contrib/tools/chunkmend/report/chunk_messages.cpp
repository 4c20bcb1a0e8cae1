/*
 * Builds message texts about single chunks and writes trace lines about them. The text functions
 * format into a fixed-size record and return it by value, so the caller has no buffer to free. The
 * trace functions share one path: trace_open starts a message line with the indent and type, the
 * function adds its numbers and newline, and message_line_close ends it.
 */
#include "report/chunk_messages.h"

#include <cinttypes>
#include <cstdio>

#include "report/report.h"

namespace chunkmend {

chunk_text text_bit_restored(const char *what, unsigned bit, std::uint64_t offset) {
  chunk_text t;
  std::snprintf(t.text, sizeof t.text, "%sbit %u of byte %" PRIu64 " restored", what, bit, offset);
  return t;
}

chunk_text text_byte_restored(std::uint64_t offset, std::uint8_t mask) {
  chunk_text t;
  // The longest case, a 20-digit offset, takes 65 characters and a NUL, well inside the record.
  // The mask is widened because %x expects an unsigned int.
  std::snprintf(t.text, sizeof t.text, "bad CRC: byte %" PRIu64 " restored (it differed by 0x%02x)", offset,
                static_cast<unsigned>(mask));
  return t;
}

chunk_text text_length_bit_restored(unsigned bit, std::uint64_t offset) {
  chunk_text t;
  std::snprintf(t.text, sizeof t.text, "length: bit %u of byte %" PRIu64 " restored", bit, offset);
  return t;
}

chunk_text text_bad_length(std::uint32_t stored, std::uint32_t found) {
  chunk_text t;
  std::snprintf(t.text, sizeof t.text, "bad length: %lu, found %lu by the CRC", static_cast<unsigned long>(stored),
                static_cast<unsigned long>(found));
  return t;
}

chunk_text text_bad_crc(std::uint32_t renamed, bool skipped) {
  const char *before = skipped ? "skipped: " : "";
  chunk_text t;
  // Zero stands for no fitting type. Otherwise each shift brings one byte lowest, first letter
  // first: 0x49444154 prints as IDAT.
  if (renamed == 0)
    std::snprintf(t.text, sizeof t.text, "%sbad CRC", before);
  else
    std::snprintf(t.text, sizeof t.text, "%sbad CRC (it fits the type %c%c%c%c)", before, type_char(renamed >> 24),
                  type_char(renamed >> 16), type_char(renamed >> 8), type_char(renamed));
  return t;
}

namespace {

// `indent` spaces and the chunk type, opening a trace line.
std::FILE *trace_open(struct message_line *line, const char *indent, std::uint32_t type) {
  std::FILE *stream = message_line_open(line);
  std::fputs(indent, stream);
  type_name(type, stream);
  return stream;
}

} // namespace

void trace_chunk_read(std::uint32_t type, std::uint32_t length) {
  struct message_line line;
  std::FILE *stream = trace_open(&line, "   ", type);
  std::fprintf(stream, " %lu\n", static_cast<unsigned long>(length));
  message_line_close(&line);
}

void trace_chunk_crc(std::uint32_t type, std::uint32_t length, std::uint32_t computed, std::uint32_t stored) {
  struct message_line line;
  std::FILE *stream = trace_open(&line, "  ", type);
  // Both CRCs are padded to eight digits, so 0x1a2b shows as 0x00001a2b.
  std::fprintf(stream, " %lu 0x%.8x 0x%.8x\n", static_cast<unsigned long>(length), computed, stored);
  message_line_close(&line);
}

void trace_chunk_sync(std::uint32_t type) {
  struct message_line line;
  std::FILE *stream = trace_open(&line, " SYNC ", type);
  std::fputc('\n', stream);
  message_line_close(&line);
}

// Shares its indent with trace_chunk_read; the CRC at the end tells the two lines apart.
void trace_chunk_handed(std::uint32_t type, std::uint32_t length, std::uint32_t crc) {
  struct message_line line;
  std::FILE *stream = trace_open(&line, "   ", type);
  std::fprintf(stream, " %lu 0x%.8x\n", static_cast<unsigned long>(length), crc);
  message_line_close(&line);
}

} // namespace chunkmend
