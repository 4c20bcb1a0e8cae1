/*
 * Turns the counts and status bits of one file into a list of words and a one-line result.
 * result_line has findings_kinds fill a local buffer, then prints the status, that list, four of
 * the counts and the escaped file name. Some words depend on a count, some on a status bit, and
 * some on either.
 */
#include "report/findings.h"

#include <cstring>

#include "report/report.h"

namespace chunkmend {

void findings_init(struct findings *found) { std::memset(found, 0, sizeof *found); }

void findings_kinds(const struct findings *found, std::int32_t status, char *kinds) {
  const struct {
    bool present;
    const char *word;
  } table[] = {
      // A restored bit sets the CRC bit too, but is its own kind.
      {found->bad_crc > 0 || ((status & CRC_ERROR) != 0 && found->bits_restored == 0), "crc"},
      {found->bits_restored > 0, "bit-restored"},
      {found->bad_length > 0 || (status & STREAM_ERROR) != 0, "length"},
      {found->too_far_back > 0 || (status & TOO_FAR_BACK) != 0, "too-far-back"},
      {found->zlib_check > 0, "zlib-check"},
      {found->smaller_window > 0, "smaller-window"},
      {found->dropped > 0, "dropped"},
      {(status & TRUNCATED) != 0, "truncated"},
      {found->salvaged > 0, "salvaged"},
      {(status & FILE_ERROR) != 0, "unreadable"},
      {(status & WRITE_ERROR) != 0, "write-error"},
      {(status & UNEXPECTED_ERROR) != 0, "internal-error"},
  };
  // No bound is checked while appending. All twelve words with their eleven commas come to 127
  // characters, which fits FINDINGS_KINDS_MAX; a further word needs a larger limit.
  std::size_t used = 0;
  for (const auto &k : table) {
    if (!k.present) continue;
    if (used > 0) kinds[used++] = ',';
    std::size_t n = std::strlen(k.word);
    std::memcpy(kinds + used, k.word, n);
    used += n;
  }
  // Reached with nothing written only when no row applied, so the field is never empty and the
  // line keeps its field count.
  if (used == 0) {
    std::memcpy(kinds, "clean", 5);
    used = 5;
  }
  kinds[used] = '\0';
}

void result_line(const struct findings *found, std::int32_t status, const char *file_name,
                 std::FILE *stream) {
  char kinds[FINDINGS_KINDS_MAX + 1];
  findings_kinds(found, status, kinds);
  std::fprintf(stream, "RESULT %.2x %s %lu %lu %lu %lu ", static_cast<unsigned>(status), kinds,
               static_cast<unsigned long>(found->bad_crc), static_cast<unsigned long>(found->bad_length),
               static_cast<unsigned long>(found->zlib_fixed), static_cast<unsigned long>(found->dropped));
  emit_name(file_name, stream);
  line_end(stream);
}

} // namespace chunkmend
