// What one file's run found, and the per-file result line that says it.
//
// The result line (opt-in, --results) follows all of a file's other lines on
// standard output. Like the summary and ERR lines it has eight fields
// separated by single spaces, the file name last, escaped as emit_name
// (report/report.h) does:
//
//   RESULT status kinds bad-crc bad-length zlib-fixed dropped file
//
// Its first field has six characters: a summary or ERR line starts with a
// chunk type or HEAD, always four, so the two are never confused.
#ifndef CHUNKMEND_REPORT_FINDINGS_H
#define CHUNKMEND_REPORT_FINDINGS_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace chunkmend {

// Counts of what was found in one file; the status bits say the rest.
struct findings {
  std::uint32_t bad_crc;        // chunks whose stored CRC did not match and got a new one
  std::uint32_t bits_restored;  // flipped bits put back instead, the signature's included
  std::uint32_t bad_length;     // chunk lengths found again by their CRC
  std::uint32_t too_far_back;   // streams repaired with a larger window
  std::uint32_t zlib_check;     // streams with a wrong header check value
  std::uint32_t smaller_window; // streams whose copy declares a smaller window
  std::uint32_t zlib_fixed;     // streams whose header the copy rewrites
  std::uint32_t dropped;        // chunks left out: stripped or undecodable
  std::uint32_t salvaged;       // --salvage completed the copy of a file cut short
};
static_assert(std::is_trivially_copyable_v<findings>, "kept in the file record");

void findings_init(struct findings *found);

// The comma-separated kinds of finding, in a fixed order, or "clean": from
// the counts and from the status bits (truncated, unreadable, write-error,
// internal-error). Writes at most FINDINGS_KINDS_MAX characters and a NUL.
constexpr std::size_t FINDINGS_KINDS_MAX = 128;
void findings_kinds(const struct findings *found, std::int32_t status, char *kinds);

// Writes the result line of a file with final status `status` to `stream`.
void result_line(const struct findings *found, std::int32_t status, const char *file_name,
                 std::FILE *stream);

} // namespace chunkmend

#endif
