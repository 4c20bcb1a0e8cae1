// --summary: the run's files counted as each is written, and the line of
// counts on standard error at the end.
#ifndef CHUNKMEND_CLI_SUMMARY_H
#define CHUNKMEND_CLI_SUMMARY_H

#include <cstdint>
#include <ctime>

namespace chunkmend {

struct run_summary {
  unsigned long files, clean, repaired, unrepairable, written;
  struct timespec start; // CLOCK_MONOTONIC, when the run began
};

// Counts one file by its result (status and OUTCOME_ bits, cli/one_file.h):
// not repairable when not read to its end or its copy could not be written,
// else repaired when something was found, else clean; and its copy.
void summary_count(struct run_summary *s, std::int32_t result);

// Writes "<program>: N files: C clean, R repaired, U not repairable; W
// copies written; S s" on standard error, S the seconds since s->start.
void summary_line(const struct run_summary *s, const char *program);

} // namespace chunkmend

#endif
