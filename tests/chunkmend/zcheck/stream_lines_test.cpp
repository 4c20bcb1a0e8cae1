// The summary line's counts are exact at every size: decimal up to 64 bits,
// hexadecimal past them, as the stream check's own counters print.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "report/report.h"
#include "report/stream_messages.h"

namespace {

// Sends both report streams to one temporary file for a single summary line and returns what was
// printed. The earlier streams are put back before the file is read and closed, so no later report
// can write to a closed file.
std::string line_of(const chunkmend::json_stream_fields &s, const char *file_name) {
  std::FILE *out = std::tmpfile();
  if (out == nullptr) return "(no temporary file)";
  const chunkmend::report_streams before = chunkmend::report_use({out, out});
  chunkmend::report_stream_line(&s, file_name);
  chunkmend::report_use(before);
  std::string text;
  std::rewind(out);
  // c is an int so that a 0xFF byte is not taken for EOF.
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  return text;
}

chunkmend::json_stream_fields fields(int ok_bits, std::uint64_t compressed, std::uint16_t compressed_high,
                                     std::uint64_t uncompressed, std::uint16_t uncompressed_high) {
  chunkmend::json_stream_fields s{};
  s.type = 0x49444154; // IDAT
  // An ok_bits of 16 marks a skipped stream: its line shows zlib_rc in place of the window, leaves
  // out the uncompressed count and prints the message with underscores.
  s.reason = ok_bits >= 16 ? "SKP" : "OK";
  s.level = "default";
  s.file_bits = 15;
  s.ok_bits = ok_bits;
  s.compressed = compressed;
  s.compressed_high = compressed_high;
  s.uncompressed = uncompressed;
  s.uncompressed_high = uncompressed_high;
  s.zlib_rc = "Z_DATA_ERROR";
  s.message = "invalid code lengths set";
  return s;
}

TEST(StreamLines, CountsAreExactAtEverySize) {
  struct Case {
    const char *name;
    chunkmend::json_stream_fields s;
    const char *line;
  };
  // The high half holds bits 64 to 79. A high half of 1 over a low half of 0 is 2^64, so the line
  // shows 0x1 and sixteen zeros; the low half keeps its leading zeros.
  const Case cases[] = {
      {"zero counts", fields(15, 0, 0, 0, 0), "IDAT OK  default 15 15 0 0 a.png\n"},
      {"largest 64-bit counts", fields(15, UINT64_MAX, 0, UINT64_MAX - 1, 0),
       "IDAT OK  default 15 15 18446744073709551615 18446744073709551614 a.png\n"},
      {"just past 64 bits", fields(15, 7, 0, 0, 1), "IDAT OK  default 15 15 7 0x10000000000000000 a.png\n"},
      {"80 bits", fields(15, 0x0123456789abcdefULL, 0xfedc, 1, 0),
       "IDAT OK  default 15 15 0xfedc0123456789abcdef 1 a.png\n"},
      {"skipped, wide compressed count", fields(16, 0x10, 0x2, 0, 0),
       "IDAT SKP default 15 Z_DATA_ERROR 0x20000000000000010 invalid_code_lengths_set a.png\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(line_of(c.s, "a.png"), c.line) << c.name;
}

} // namespace
