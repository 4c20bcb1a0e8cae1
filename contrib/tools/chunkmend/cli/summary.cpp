/*
 * Sorts each file's result bits into one of three classes and prints the totals with the elapsed
 * time.
 */
#include "cli/summary.h"

#include <cstdio>

#include "cli/one_file.h"
#include "report/report.h"

namespace chunkmend {

void summary_count(struct run_summary *s, std::int32_t result) {
  ++s->files;
  // Not repairable: not read to its end, or its copy could not be written.
  if (result & (FILE_ERROR | WRITE_ERROR | UNEXPECTED_ERROR)) ++s->unrepairable;
  else if ((result & (OUTCOME_FOUND | STATUS_BITS)) != 0) ++s->repaired;
  else ++s->clean;
  // Counted apart from the three classes, so only clean, repaired and unrepairable add up to
  // files.
  if (result & OUTCOME_WRITTEN) ++s->written;
}

void summary_line(const struct run_summary *s, const char *program) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 10.9 s to 12.1 s it gives 2 - 0.8 = 1.3 - 0.1 = 1.2.
  double seconds = static_cast<double>(now.tv_sec - s->start.tv_sec) +
                   static_cast<double>(now.tv_nsec - s->start.tv_nsec) / 1e9;
  std::fprintf(stderr, "%s: %lu file%s: %lu clean, %lu repaired, %lu not repairable; %lu cop%s written; %.2f s\n",
               program, s->files, s->files == 1 ? "" : "s", s->clean, s->repaired, s->unrepairable, s->written,
               s->written == 1 ? "y" : "ies", seconds);
}

} // namespace chunkmend
